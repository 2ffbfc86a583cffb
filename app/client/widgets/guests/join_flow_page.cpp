/*
 * Shows the join journey as one of three views in a stacked layout: entry, working and failure.
 * The entry and working views are built once, while the failure view is rebuilt on each refresh
 * that finds a failure. Buttons and fields send requests to the session store, and its changed
 * signal brings the new phase back to refresh(), which picks the view; the click handlers don't
 * switch views themselves. Store tasks run detached through start(), so their outcome is read from
 * the store. The store is held weakly, and handlers that use it test it first.
 */
#include "widgets/guests/join_flow_page.h"

#include "state/account/account_store.h"

#include "kit/fatal_handler.h"
#include "services/guest/join_flow_copy.h"
#include "widgets/account/page_parts.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/failures/failure_details.h"
#include "widgets/guests/clipboard_join_offer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/shell/system_back.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kColumnWidth = 460;

QWidget *column(const char *key, QVBoxLayout *&content, QWidget *parent)
{
    return centredColumn(key, kColumnWidth, content, parent);
}

QLabel *title(const QString &text, QWidget *parent, const char *key = nullptr)
{
    QLabel *label = wrappedLabel(text, parent, key);
    label->setFont(scaledFont(label->font(), 1.5, true));
    return label;
}

QLabel *coloured(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLineEdit *oneLineField(const char *key, const QString &hint, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromUtf8(key));
    field->setPlaceholderText(hint);
    field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return field;
}

// Gives the failure symbol a fixed text, set as a property on the icon label. Error leaves the
// switch by break and shares the final return, which also covers a value outside the enum.
QString symbolName(JoinFailureSymbol symbol)
{
    switch (symbol) {
    case JoinFailureSymbol::GuestsOff:
        return QStringLiteral("guestsOff");
    case JoinFailureSymbol::Account:
        return QStringLiteral("account");
    case JoinFailureSymbol::Error:
        break;
    }
    return QStringLiteral("error");
}

// Mirrors symbolName() case by case, so a new symbol needs an entry in both; otherwise it shows as
// the error icon.
QStyle::StandardPixmap symbolPixmap(JoinFailureSymbol symbol)
{
    switch (symbol) {
    case JoinFailureSymbol::GuestsOff:
        return QStyle::SP_BrowserStop;
    case JoinFailureSymbol::Account:
        return QStyle::SP_DirHomeIcon;
    case JoinFailureSymbol::Error:
        break;
    }
    return QStyle::SP_MessageBoxCritical;
}

} // namespace

// The views must exist before the closing refresh(), which writes to their labels and picks one.
// That call is needed because the store may already be past the entry phase when the page is
// built.
JoinFlowPage::JoinFlowPage(GuestSessionStore &store, std::function<void()> leave,
                           std::shared_ptr<ClipboardJoinSource> clipboard, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_leave(std::move(leave))
{
    auto *body = new QWidget(this);
    m_views = new QStackedLayout(body);
    m_entry = buildEntry();
    m_views->addWidget(m_entry);
    m_working = buildWorking();
    m_views->addWidget(m_working);
    m_failureHolder = new QWidget(body);
    auto *failureLayout = new QVBoxLayout(m_failureHolder);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    m_views->addWidget(m_failureHolder);

    if (clipboard) {
        auto *offer = new ClipboardJoinOffer(
            [this](const QString &link) {
                // An accepted clipboard link takes the same path as a typed one: it lands in the
                // field, then submitLink() checks it and also uses the address if one is filled
                // in.
                m_link->setText(link);
                submitLink();
            },
            std::move(clipboard), {}, {}, m_entry);
        // findChild() looks only at descendants, so this relies on centredColumn() putting the key
        // on the inner column, whose layout is the one buildEntry() fills.
        auto *entryColumn = m_entry->findChild<QWidget *>(QStringLiteral("join-entry"));
        auto *entryLayout = static_cast<QVBoxLayout *>(entryColumn->layout());
        // Index 0 is the title and 1 the explanation, so 2 places the offer just above the link
        // field; a widget added before that field in buildEntry() shifts this.
        entryLayout->insertWidget(2, offer);
    }

    m_step = new StepBack([this] { back(); }, body, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_step);

    setScreenKind(this, ScreenKind::JoinFlowPage);
    connect(&store, &GuestSessionStore::changed, this, &JoinFlowPage::refresh);
    refresh();
}

JoinFlowPage::~JoinFlowPage() = default;

QWidget *JoinFlowPage::buildEntry()
{
    QVBoxLayout *c = nullptr;
    QWidget *view = column("join-entry", c, this);
    QWidget *inner = c->parentWidget();
    c->addWidget(title(QStringLiteral("Join a mix"), inner));
    c->addWidget(wrappedLabel(
        QStringLiteral("Paste the join link the host sent you. You need to be on the same Wi-Fi as the host."), inner));
    m_link = oneLineField("join-link-field", joinLinkHint(), inner);
    c->addWidget(m_link);
    connect(m_link, &QLineEdit::returnPressed, this, &JoinFlowPage::submitLink);
    QPushButton *join = keyedButton(QStringLiteral("Join"), "join-submit", inner);
    connect(join, &QPushButton::clicked, this, &JoinFlowPage::submitLink);
    c->addWidget(join);

    m_manualToggle = textButton(QStringLiteral("Type an address"), "join-manual-toggle", inner);
    connect(m_manualToggle, &QPushButton::clicked, this, &JoinFlowPage::showAddress);
    c->addWidget(m_manualToggle, 0, Qt::AlignLeft);
    m_addressPart = new QWidget(inner);
    auto *address = new QVBoxLayout(m_addressPart);
    address->setContentsMargins(0, 0, 0, 0);
    address->addWidget(wrappedLabel(
        QStringLiteral("Ask the host for the address. Some home Wi-Fi hides the host from the search."), m_addressPart));
    m_address = oneLineField("join-manual-address", QStringLiteral("192.168.1.5:6789"), m_addressPart);
    connect(m_address, &QLineEdit::returnPressed, this, &JoinFlowPage::submitAtAddress);
    address->addWidget(m_address);
    QPushButton *atAddress = keyedButton(QStringLiteral("Join with address"), "join-manual-submit", m_addressPart);
    connect(atAddress, &QPushButton::clicked, this, &JoinFlowPage::submitAtAddress);
    address->addWidget(atAddress);
    // Hidden explicitly, because submitLink() asks isHidden() to decide whether the address
    // counts.
    m_addressPart->hide();
    c->addWidget(m_addressPart);

    m_signedOutHint = wrappedLabel(QStringLiteral("If you're the host, sign in to use this device as a host remote."),
                                   inner, "join-signed-out-hint");
    m_signedOutHint->hide();
    c->addWidget(m_signedOutHint);
    m_noticeLabel = coloured(wrappedLabel(QString(), inner, "join-local-notice"), QColor(0xFF, 0xB7, 0x4D));
    m_noticeLabel->hide();
    c->addWidget(m_noticeLabel);
    QPushButton *notNow = textButton(QStringLiteral("Not now"), "join-cancel", inner);
    connect(notNow, &QPushButton::clicked, this, [this] {
        if (m_leave)
            m_leave();
    });
    c->addWidget(notNow, 0, Qt::AlignLeft);
    c->addStretch(1);
    return view;
}

QWidget *JoinFlowPage::buildWorking()
{
    QVBoxLayout *c = nullptr;
    QWidget *view = column("join-working", c, this);
    QWidget *inner = c->parentWidget();
    // The stretches of 1 above and 2 below split the spare height: 300 spare pixels give about 100
    // above and 200 below, so the block sits above the middle.
    c->addStretch(1);
    auto *spinner = new QProgressBar(inner);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumHeight(6);
    c->addWidget(spinner);
    m_workingLine = wrappedLabel(QString(), inner, "join-working-line");
    m_workingLine->setAlignment(Qt::AlignHCenter);
    c->addWidget(m_workingLine);
    m_eventName = coloured(makePlainLabel(QString(), inner), Palette::muted);
    m_eventName->setObjectName(QStringLiteral("join-working-event"));
    m_eventName->setAlignment(Qt::AlignHCenter);
    m_eventName->setFont(scaledFont(m_eventName->font(), 0.9, false));
    c->addWidget(m_eventName);
    QPushButton *cancel = textButton(QStringLiteral("Cancel"), "join-working-cancel", inner);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Cancelling uses the store's retry(), as back() does during a join; the page changes only
        // when the store reports a new phase.
        if (m_store)
            m_store->retry();
    });
    c->addWidget(cancel, 0, Qt::AlignHCenter);
    c->addStretch(2);
    return view;
}

// Drops the old account's signals first, so a replaced account can no longer trigger a refresh.
// Null is accepted: the status then reads as Unknown and the hint hides.
void JoinFlowPage::followAccount(AccountStore *account)
{
    if (m_account)
        disconnect(m_account, nullptr, this, nullptr);
    m_account = account;
    if (account)
        connect(account, &AccountStore::changed, this, &JoinFlowPage::refresh);
    refresh();
}

// Maps the phase to a view. The failure view needs a failure value as well as the Failed phase;
// without one, Failed is handled like the other phases: working if in flight, else entry. The
// account hint is updated first, so it still follows the account when the store is gone.
void JoinFlowPage::refresh()
{
    const AccountStatus status = m_account ? m_account->status() : AccountStatus::Unknown;
    m_signedOutHint->setVisible(status == AccountStatus::Guest || status == AccountStatus::SignedOut);
    if (!m_store)
        return;
    const GuestJoinPhase phase = m_store->phase();
    if (phase == GuestJoinPhase::Failed && m_store->failure()) {
        rebuildFailure(*m_store->failure());
        m_views->setCurrentWidget(m_failureHolder);
        return;
    }
    // The old failure view may hold the button whose click led here, so its deletion waits for the
    // event loop; m_failure turns null by itself when the view goes.
    if (m_failure)
        m_failure->deleteLater();
    if (joinIsInFlight(phase)) {
        m_workingLine->setText(joinWorkingLine(phase));
        const auto &host = m_store->joinHost();
        const bool named = host && host->eventName && !host->eventName->isEmpty();
        m_eventName->setText(named ? *host->eventName : QString());
        m_eventName->setVisible(named);
        m_views->setCurrentWidget(m_working);
        return;
    }
    m_views->setCurrentWidget(m_entry);
}

// Needs a live store, which refresh() has checked. Replaces the whole view, since the title, the
// text and the set of buttons depend on the failure and on what the store still holds.
void JoinFlowPage::rebuildFailure(GuestJoinFailure failure)
{
    if (m_failure)
        m_failure->deleteLater();
    const JoinFailureCopy copy = joinFailureCopy(failure);
    // The last argument is true only when the store has both the join payload and a host; one
    // without the other counts as false.
    const JoinFailureActions actions = joinFailureActions(
        failure, m_store->canJoinAsGuest(), m_store->payload().has_value() && m_store->joinHost().has_value());

    QVBoxLayout *c = nullptr;
    QWidget *view = column("join-failure", c, m_failureHolder);
    QWidget *inner = c->parentWidget();
    auto *symbol = new QLabel(inner);
    symbol->setObjectName(QStringLiteral("join-failure-symbol"));
    symbol->setProperty("symbol", symbolName(copy.symbol));
    symbol->setPixmap(style()->standardIcon(symbolPixmap(copy.symbol)).pixmap(40, 40));
    c->addWidget(symbol, 0, Qt::AlignLeft);
    const QByteArray titleKey = "join-failure-" + guestJoinFailureName(failure).toUtf8();
    c->addWidget(title(copy.title, inner, titleKey.constData()));
    c->addWidget(wrappedLabel(copy.explanation, inner, "join-failure-explanation"));
    if (const auto &detail = m_store->failureDetail()) {
        QLabel *small = makePlainLabel(*detail, inner);
        small->setObjectName(QStringLiteral("join-failure-detail"));
        small->setWordWrap(true);
        small->setFont(scaledFont(small->font(), 0.9, false));
        c->addWidget(small);
    }
    if (const auto &diagnostic = m_store->diagnostic(); diagnostic && !diagnostic->isEmpty()) {
        auto *details = new FailureDetails(*diagnostic, false, QStringLiteral("Details"), {}, inner);
        details->setObjectName(QStringLiteral("join-failure-diagnostic"));
        c->addWidget(details);
    }
    if (actions.continueAsGuest) {
        QPushButton *guest = keyedButton(QStringLiteral("Continue as guest"), "join-as-guest", inner);
        connect(guest, &QPushButton::clicked, this, [this] {
            if (m_store)
                start(m_store->joinAsGuest(), "join as guest");
        });
        c->addWidget(guest);
        c->addWidget(wrappedLabel(QStringLiteral("As a guest, you can request songs and control the mix."), inner));
    }
    if (actions.manualLabel) {
        QPushButton *manual = keyedButton(*actions.manualLabel, "join-failure-manual", inner);
        connect(manual, &QPushButton::clicked, this, [this] {
            // The address part belongs to the entry view, which outlives this failure view, so it
            // is already open by the time the entry view comes back.
            showAddress();
            if (m_store)
                m_store->retry();
        });
        c->addWidget(manual);
    }
    switch (actions.retry) {
    case JoinFailureRetry::Rejoin: {
        QPushButton *rejoin = keyedButton(QStringLiteral("Rejoin"), "join-rejoin", inner);
        connect(rejoin, &QPushButton::clicked, this, [this] {
            if (m_store)
                start(m_store->rejoin(), "rejoin");
        });
        c->addWidget(rejoin);
        break;
    }
    case JoinFailureRetry::TryPairingAgain:
    case JoinFailureRetry::TryAgain: {
        // Both retries call the store the same way under one key; only the label and the kind of
        // button differ.
        const bool quiet = actions.retry == JoinFailureRetry::TryPairingAgain;
        const QString label = quiet ? QStringLiteral("Try pairing again") : QStringLiteral("Try again");
        QPushButton *retry = quiet ? textButton(label, "join-failure-retry", inner)
                                   : keyedButton(label, "join-failure-retry", inner);
        connect(retry, &QPushButton::clicked, this, [this] {
            if (m_store)
                m_store->retry();
        });
        c->addWidget(retry);
        break;
    }
    }
    QPushButton *leave = textButton(QStringLiteral("Leave"), "join-failure-leave", inner);
    connect(leave, &QPushButton::clicked, this, [this] {
        if (m_leave)
            m_leave();
    });
    c->addWidget(leave, 0, Qt::AlignLeft);
    c->addStretch(1);
    m_failureHolder->layout()->addWidget(view);
    m_failure = view;
}

void JoinFlowPage::submitLink()
{
    setNotice({});
    if (m_link->text().trimmed().isEmpty()) {
        setNotice(QStringLiteral("Paste the join link first."));
        return;
    }
    if (!m_store)
        return;
    if (!m_addressPart->isHidden() && !m_address->text().trimmed().isEmpty())
        start(m_store->submitCodeAtAddress(m_link->text(), m_address->text()), "join at address");
    else
        start(m_store->submitCode(m_link->text()), "join");
}

void JoinFlowPage::submitAtAddress()
{
    setNotice({});
    if (m_link->text().trimmed().isEmpty()) {
        setNotice(QStringLiteral(
            "Paste the host's join link above as well. The address only tells this device where to look."));
        return;
    }
    // Trimming serves only the check above; both fields go to the store as typed, and an empty
    // address is left for the store to judge.
    if (m_store)
        start(m_store->submitCodeAtAddress(m_link->text(), m_address->text()), "join at address");
}

// Works one way: nothing on this page hides the address part again, so a typed address also counts
// when Join is pressed later.
void JoinFlowPage::showAddress()
{
    m_manualToggle->hide();
    m_addressPart->show();
}

void JoinFlowPage::setNotice(const QString &notice)
{
    m_notice = notice;
    m_noticeLabel->setText(notice);
    m_noticeLabel->setVisible(!notice.isEmpty());
}

// While a join is in flight, back cancels it through the store; otherwise it ends the journey. A
// lost store counts as not in flight.
void JoinFlowPage::back()
{
    if (m_store && joinIsInFlight(m_store->phase()))
        m_store->retry();
    else if (m_leave)
        m_leave();
}

void JoinFlowPage::start(QCoro::Task<> task, const char *what)
{
    fireAndForget(std::move(task), QString::fromUtf8(what));
}
