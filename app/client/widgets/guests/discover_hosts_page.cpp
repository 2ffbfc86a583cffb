/*
 * Helps the user reach a host after an address went unanswered, by searching the network or typing
 * another address. A search runs as a coroutine that stores its outcome, and the result area is
 * then redrawn from scratch out of three pieces of state: whether a search is running, whether one
 * has ended, and the last outcome. Found hosts and typed addresses both end in the pick action
 * supplied by the owner. The first search is started by the page itself, later ones by the search
 * button.
 */
#include "widgets/guests/discover_hosts_page.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "services/host/host_address.h"
#include "services/identity/host_identity.h"
#include "widgets/account/page_parts.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/guests/host_pick_card.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QFrame *hostsDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

} // namespace

// The back and guest buttons are built only when their actions are set, which is why their
// handlers call them unchecked; the pick action is tested at each use. `identity` may be null and
// is not owned, so when given it has to outlive the page.
DiscoverHostsPage::DiscoverHostsPage(QString unanswered, Actions actions, ServiceBrowserFactory browsers, Clock &clock,
                                     HostIdentity *identity, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_discovery(std::make_unique<MdnsDiscoveryService>(std::move(browsers), clock))
    , m_identity(identity)
{
    setScreenKind(this, ScreenKind::DiscoverHostsPage);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *c = nullptr;
    // `c` is an out parameter: centredColumn fills it in, and the next line already needs it to
    // reach the inner widget.
    outer->addWidget(centredColumn("discover-hosts", 480, c, this));
    QWidget *inner = c->parentWidget();

    if (m_actions.back) {
        QPushButton *back = textButton(QStringLiteral("Back"), "discover-back", inner);
        back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
        connect(back, &QPushButton::clicked, this, [this] { m_actions.back(); });
        c->addWidget(back, 0, Qt::AlignLeft);
    }
    QLabel *title = wrappedLabel(QStringLiteral("Can't reach the host"), inner);
    title->setFont(scaledFont(title->font(), 1.5, true));
    c->addWidget(title);
    QLabel *lead = makePlainLabel(ProductCopy::discoveryNoAnswer(unanswered), inner);
    lead->setWordWrap(true);
    lead->setObjectName(QStringLiteral("discover-lead"));
    c->addWidget(lead);

    // The results get a widget and layout of their own, so rebuildList can empty them without
    // touching the rest of the page.
    auto *list = new QWidget(inner);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    c->addWidget(list);
    m_again = textButton(QStringLiteral("Search again"), "discover-search-again", inner);
    m_again->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(m_again, &QPushButton::clicked, this, &DiscoverHostsPage::browse);
    c->addWidget(m_again, 0, Qt::AlignLeft);

    c->addWidget(hostsDivider(inner));
    c->addWidget(wrappedLabel(
        QStringLiteral("The host's address is in its Settings, under Address guests connect to. Type it here."),
        inner));
    auto *row = new QHBoxLayout;
    m_address = new QLineEdit(inner);
    m_address->setObjectName(QStringLiteral("discover-address"));
    m_address->setPlaceholderText(QStringLiteral("Address, like 192.168.1.5:6789"));
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    connect(m_address, &QLineEdit::returnPressed, this, &DiscoverHostsPage::pickTyped);
    row->addWidget(m_address, 1);
    QPushButton *connectButton = keyedButton(QStringLiteral("Connect"), "discover-connect", inner);
    connect(connectButton, &QPushButton::clicked, this, &DiscoverHostsPage::pickTyped);
    row->addWidget(connectButton);
    c->addLayout(row);
    m_error = wrappedLabel(QString(), inner, "manual-address-error");
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, Palette::failureText);
    m_error->setPalette(errorPalette);
    m_error->hide();
    c->addWidget(m_error);

    if (m_actions.joinAsGuest) {
        c->addWidget(hostsDivider(inner));
        c->addWidget(wrappedLabel(QStringLiteral("To join a mix, scan a join code or paste a join link."), inner));
        QPushButton *join = textButton(QStringLiteral("Join a mix"), "discover-join-as-guest", inner);
        connect(join, &QPushButton::clicked, this, [this] { m_actions.joinAsGuest(); });
        c->addWidget(join, 0, Qt::AlignLeft);
    }
    c->addStretch(1);

    // A loopback or otherwise unreachable address is never offered for editing.
    const HostAddressResult parsed = parseHostAddress(unanswered);
    const QString host = parsed.address ? parsed.address->host : unanswered;
    if (!isObviouslyUnreachableHost(host)) {
        m_address->setText(unanswered);
        m_address->selectAll();
    }
    rebuildList();
    QPointer<DiscoverHostsPage> self(this);
    // The page may be gone when this runs, hence the guarded pointer. A prefilled address gets the
    // focus and is selected, so typing replaces it; an empty field leaves the focus alone.
    afterFrame(this, [self] {
        if (!self)
            return;
        if (!self->m_address->text().isEmpty()) {
            self->m_address->setFocus();
            self->m_address->selectAll();
        }
        self->browse();
    });
}

DiscoverHostsPage::~DiscoverHostsPage() = default;

// A request during a running search is dropped, not queued. QCoro tasks start running when called,
// so m_searching is already set when this returns and a second click finds it.
void DiscoverHostsPage::browse()
{
    if (m_searching)
        return;
    fireAndForget(runBrowse(), QStringLiteral("discover hosts browse"));
}

// The previous outcome is kept during the wait, so hosts found earlier stay on screen until the
// new outcome replaces them.
QCoro::Task<> DiscoverHostsPage::runBrowse()
{
    QPointer<DiscoverHostsPage> self(this);
    m_searching = true;
    rebuildList();
    auto discovering = m_discovery->discover();
    DiscoveryOutcome outcome = co_await std::move(discovering);
    // The page may have been deleted during the wait, so this check comes before any member is
    // touched.
    if (!self)
        co_return;
    m_searching = false;
    m_outcome = std::move(outcome);
    // Has to be set before rebuildList, or an empty first outcome would leave the list blank
    // instead of showing a message.
    m_searchedOnce = true;
    rebuildList();
}

// Chooses between a spinner, host tiles, a failure line and a line saying that no host answered.
// Known hosts win over the spinner: if the first search found two and the user searches again,
// m_searching is true but `none` is false, so both tiles stay while the search button is disabled.
void DiscoverHostsPage::rebuildList()
{
    // takeAt only detaches the layout item, and deleting the item doesn't delete its widget, so
    // both are deleted here.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        // Never from inside the list's own handlers, so the rows can go at once.
        delete item->widget();
        delete item;
    }
    m_again->setEnabled(!m_searching);
    QWidget *parent = m_list->parentWidget();
    const bool none = m_outcome.hosts.empty();
    if (m_searching && none) {
        auto *row = new QWidget(parent);
        row->setObjectName(QStringLiteral("discovery-searching"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *spinner = new QProgressBar(row);
        // An empty range turns the bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(28, 6);
        line->addWidget(spinner);
        line->addWidget(new QLabel(QStringLiteral("Searching…"), row), 1);
        m_list->addWidget(row);
    } else if (m_searching || !m_searchedOnce || !none) {
        // Also reached before the first search, when there are no hosts to loop over and the list
        // stays blank rather than claiming that nobody answered.
        for (const DiscoveredHost &host : m_outcome.hosts)
        {
            // The handler holds its own copy of the host, because runBrowse replaces m_outcome
            // while the old tiles still exist.
            auto *tile = new HostPickCard(host, host.secondaryLabel(), [this, host] { pickHost(host); }, parent);
            tile->setObjectName(QStringLiteral("discover-host-") + host.wsAddress());
            tile->row()->addWidget(new QLabel(QStringLiteral("›"), tile));
            m_list->addWidget(tile);
        }
    } else if (m_outcome.failure) {
        m_list->addWidget(
            wrappedLabel(QStringLiteral("Couldn't search this network. Type the address below."), parent,
                         "discovery-browse-failed"));
    } else {
        m_list->addWidget(wrappedLabel(
            QStringLiteral("No hosts answered. If your Wi-Fi blocks the search, type the address below."), parent,
            "discovery-no-hosts-answered"));
    }
    // Can appear below the tiles or below a message. It is held back while the spinner shows, when
    // it could only come from the previous search.
    if (!m_outcome.unreachable.isEmpty() && !(m_searching && none)) {
        QLabel *note = makePlainLabel(
            ProductCopy::discoveryUnreachable(m_outcome.unreachable.join(QStringLiteral(", ")),
                                              int(m_outcome.unreachable.size())),
            parent);
        note->setWordWrap(true);
        note->setObjectName(QStringLiteral("unreachable-hosts-note"));
        m_list->addWidget(note);
    }
}

// The identity is told which install id goes with the address before the owner acts on the pick. A
// typed address carries no install id, so pickTyped has no such step.
void DiscoverHostsPage::pickHost(const DiscoveredHost &host)
{
    if (m_identity)
        m_identity->learn(host.wsAddress(), host.installId);
    if (m_actions.pick)
        m_actions.pick(host.wsAddress());
}

// Takes any address the parser accepts except IPv6, which gets a message of its own. On success an
// earlier error is cleared before the owner receives the normalised form, not the typed text. On
// an error the text stays in the field, selected and focused, ready to be corrected or replaced.
void DiscoverHostsPage::pickTyped()
{
    const HostAddressResult parsed = parseHostAddress(m_address->text());
    QString error;
    if (!parsed.address)
        error = parsed.error;
    else if (parsed.address->isIpv6)
        error = QStringLiteral("That kind of address doesn't work here. Use one like 192.168.1.5:6789.");
    if (error.isEmpty()) {
        m_error->hide();
        m_error->clear();
        if (m_actions.pick)
            m_actions.pick(parsed.address->normalized());
        return;
    }
    m_error->setText(error);
    m_error->show();
    m_address->selectAll();
    m_address->setFocus();
}
