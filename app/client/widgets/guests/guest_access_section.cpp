/*
 * Lets a host connection allow guests, show and replace the join code, edit the Wi-Fi details and
 * open a printable card. The constructor builds the widgets once, wires them, draws the current
 * state and hands the first loads to afterFrame(). From then on a store signal, a click or a
 * finished coroutine changes the store or the section's own flags, and refresh() copies these onto
 * the widgets; refreshWifi() and layoutJoinArea() cover the parts that follow typing and width.
 * Requests run as coroutines that can outlast the section, so they check a QPointer before
 * touching it after a wait.
 */
#include "widgets/guests/guest_access_section.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "main/app_stores.h"
#include "services/engine_link/websocket_service.h"
#include "state/guest/guest_access_store.h"
#include "state/guest/guest_screens.h"
#include "state/guest/guest_wifi_credentials.h"
#include "state/mix/mix_store.h"
#include "widgets/account/page_parts.h"
#include "widgets/failures/failure_details.h"
#include "widgets/guests/confirm_dialog.h"
#include "widgets/guests/guest_card.h"
#include "widgets/guests/payload_qr.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const QString kGuestAccessSectionTag = QStringLiteral("guest-access");

// Grey leaves the switch and shares the final return, which also covers a value outside the enum.
// There is no default label, so switch warnings can still point out a newly added tone.
QColor toneColour(GuestLineTone tone)
{
    switch (tone) {
    case GuestLineTone::Amber:
        return kWarningAmber;
    case GuestLineTone::Red:
        return Palette::failureText;
    case GuestLineTone::Grey:
        break;
    }
    return Palette::muted;
}

QProgressBar *smallSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    // A minimum and maximum of 0 puts QProgressBar in its busy state, so there is no progress to
    // feed; callers only show or hide it.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 6);
    return spinner;
}

/// The collapsible section's header: one tap target, announced as a button that is checked while open.
class HeaderButton final : public QAbstractButton
{
public:
    explicit HeaderButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        // A checkable button flips its own checked state on a click. refresh() sets it again from
        // m_open, which stays the one record of whether the section is open.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(48);
        setAccessibleName(QStringLiteral("Guests"));
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so it has to be overridden. Nothing is drawn
    // here because the child labels laid over the button make up the header.
    void paintEvent(QPaintEvent *) override {}
};

/// Removes `widget` from whatever layout below `root` holds it.
void detach(QWidget *widget, QLayout *root)
{
    // indexOf() gives -1 unless the widget is a direct item of this layout. removeWidget() drops
    // only the layout item: the widget keeps its parent and can be inserted elsewhere.
    if (root->indexOf(widget) >= 0) {
        root->removeWidget(widget);
        return;
    }
    // Descends into nested layouts only. An item that holds a widget has a null layout(), so
    // layouts inside child widgets are not searched.
    for (int i = 0; i < root->count(); ++i)
        if (QLayout *inner = root->itemAt(i)->layout())
            detach(widget, inner);
}

} // namespace

// The navigator is left null, which makes openCard() use the root one. Without a link the Wi-Fi
// request stays an empty function, and autofillFromHost() tests for that before calling it.
GuestAccessSectionContext guestAccessSectionContext(const AppStores &stores, HostScope *hostScope,
                                                    WebSocketService *link)
{
    GuestAccessSectionContext context;
    context.store = stores.guestAccess;
    context.mixStore = stores.mixStore;
    context.hostScope = hostScope;
    context.wifi = stores.guestWifi;
    if (link) {
        // The closure can outlive the link, so it holds a QPointer, which turns null when the
        // service is destroyed, instead of the raw pointer.
        QPointer<WebSocketService> guarded(link);
        context.wifiQrPayloads = [guarded]() -> QCoro::Task<std::optional<json::object>> {
            // Tested at the time of the call. A link that has gone gives an empty reply, which the
            // caller reports in the same way as a failed request.
            if (!guarded)
                co_return std::nullopt;
            auto task = guarded->getWifiQrPayloads();
            std::optional<json::object> reply = co_await std::move(task);
            co_return reply;
        };
    }
    return context;
}

// m_store and m_mix are read from m_context, not from the moved-from parameter, and this relies on
// m_context being declared before them in the class. A collapsible section starts closed, a fixed
// one open.
GuestAccessSection::GuestAccessSection(GuestAccessSectionContext context, bool collapsible, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_store(m_context.store)
    , m_mix(m_context.mixStore)
    , m_collapsible(collapsible)
    , m_open(!collapsible)
{
    setObjectName(QStringLiteral("guest-access-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Header: icon, title, spinner while busy and, when collapsible, the open/closed indicator.
    if (collapsible) {
        auto *button = new HeaderButton(this);
        button->setObjectName(QStringLiteral("guest-access-header"));
        connect(button, &QAbstractButton::clicked, this, [this] {
            m_open = !m_open;
            refresh();
        });
        m_header = button;
    } else {
        m_header = new QWidget(this);
    }
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(QStringLiteral("▦"), m_header);
    icon->setFont(scaledFont(icon->font(), 1.3, false));
    auto *title = new QLabel(QStringLiteral("Guests"), m_header);
    title->setFont(scaledFont(title->font(), 1.15, true));
    m_spinner = smallSpinner(m_header);
    m_indicator = new QLabel(m_header);
    headerRow->addWidget(icon);
    headerRow->addWidget(title);
    headerRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    headerRow->addWidget(m_indicator);
    // Labels inside a QAbstractButton would otherwise pick up its button text role. Naming the
    // role keeps the header text the same colour in the collapsible and the fixed form.
    for (QLabel *label : {icon, title, m_indicator})
        label->setForegroundRole(QPalette::WindowText);
    m_indicator->setVisible(collapsible);
    column->addWidget(m_header);

    m_collapsedLine = wrappedLabel(QString(), this, "guest-access-collapsed-line");
    column->addWidget(m_collapsedLine);

    // All that folds away is parented to this one widget, so hiding it in refresh() closes the
    // section without losing the visibility set on the individual parts.
    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    m_allHostNotice = wrappedLabel(QStringLiteral("Anyone on this Wi-Fi can join and control the mix. The join code "
                                                  "and the switch below don't limit who joins."),
                                   m_body, "guest-access-all-host-notice");
    setTextColour(m_allHostNotice, kWarningAmber);
    body->addWidget(m_allHostNotice);
    m_summary = wrappedLabel(QString(), m_body, "guest-access-summary");
    body->addWidget(m_summary);

    auto *toggleRow = new QHBoxLayout;
    m_toggleLabel = wrappedLabel(QString(), m_body, "guest-access-toggle-label");
    m_toggle = new QCheckBox(m_body);
    m_toggle->setObjectName(QStringLiteral("guest-access-toggle"));
    // Uses clicked, which setChecked() does not emit, so redrawing the box cannot start a request.
    // `on` is the position the click produced: with guests off, a click gives true, refresh() puts
    // the box back to off, and onToggle(true) then asks the store.
    connect(m_toggle, &QCheckBox::clicked, this, [this](bool on) {
        // The switch shows the store; only the store's answer moves it.
        refresh();
        fireAndForget(onToggle(on), QStringLiteral("guest access switch"));
    });
    toggleRow->addWidget(m_toggleLabel, 1);
    toggleRow->addWidget(m_toggle);
    body->addLayout(toggleRow);

    m_disconnected = wrappedLabel(QString(), m_body, "guest-access-disconnected");
    body->addWidget(m_disconnected);
    m_error = wrappedLabel(QString(), m_body, "guest-access-error");
    setTextColour(m_error, Palette::failureText);
    body->addWidget(m_error);
    m_errorDetail = new FailureDetails(QString(), false, QStringLiteral("Details"), {}, m_body);
    m_errorDetail->setObjectName(QStringLiteral("guest-access-error-details"));
    body->addWidget(m_errorDetail);

    // The join area: its parts are placed by `layoutJoinArea` for the width.
    m_joinColumn = new QVBoxLayout;
    m_joinColumn->setSpacing(8);
    m_topRow = new QHBoxLayout;
    m_topRow->setSpacing(10);
    m_joinQr = new PayloadQr(QString(), guestAccessQrSide(width()), m_body);
    m_joinQr->setObjectName(QStringLiteral("guest-join-qr"));
    m_topRow->addWidget(m_joinQr, 0, Qt::AlignTop);
    m_beside = new QVBoxLayout;
    m_beside->setSpacing(8);
    m_beside->addStretch(1);
    m_topRow->addLayout(m_beside, 1);
    m_joinColumn->addLayout(m_topRow);
    body->addLayout(m_joinColumn);

    QFont small = scaledFont(font(), 0.9, false);
    // This label block, the Wi-Fi toggle, the Wi-Fi fields and the actions are created with m_body
    // as parent but in no layout. The first layoutJoinArea() that finds a store gives them their
    // places.
    m_instructions = new JoinInstructions(QString(), small, Palette::muted, true, m_body);

    m_wifiToggle = textButton(QString(), "guest-wifi-toggle", m_body);
    connect(m_wifiToggle, &QPushButton::clicked, this, [this] {
        m_wifiOpen = !m_wifiOpen;
        refresh();
    });

    m_wifiFields = new QWidget(m_body);
    {
        auto *fields = new QVBoxLayout(m_wifiFields);
        fields->setContentsMargins(0, 0, 0, 0);
        fields->addWidget(wrappedLabel(QStringLiteral("Anyone who scans this code can join your Wi-Fi. Show it only to "
                                                      "people you want on your network."),
                                       m_wifiFields, "guest-wifi-disclosure"));
        fields->addWidget(new QLabel(QStringLiteral("Network name"), m_wifiFields));
        m_ssid = new QLineEdit(m_wifiFields);
        m_ssid->setObjectName(QStringLiteral("guest-wifi-ssid-field"));
        m_ssid->setAccessibleName(QStringLiteral("Network name"));
        fields->addWidget(m_ssid);
        fields->addWidget(new QLabel(QStringLiteral("Password (blank if open)"), m_wifiFields));
        m_password = new QLineEdit(m_wifiFields);
        m_password->setObjectName(QStringLiteral("guest-wifi-password-field"));
        m_password->setAccessibleName(QStringLiteral("Password (blank if open)"));
        fields->addWidget(m_password);
        // A saved network whose password could not be read back shows no code until it is typed
        // again: an empty field would make it an open network's code.
        m_passwordUnreadLabel = wrappedLabel(
            QStringLiteral("Couldn't read the saved Wi-Fi password on this computer. Enter it again to show the "
                           "Wi-Fi code."),
            m_wifiFields, "guest-wifi-password-unread");
        setTextColour(m_passwordUnreadLabel, Palette::failureText);
        m_passwordUnreadLabel->hide();
        fields->addWidget(m_passwordUnreadLabel);
        // textEdited reports typing but not setText(), so filling the field from storage leaves
        // the unread mark in place. Once the user has typed, even an emptied field counts as their
        // answer, meaning an open network.
        connect(m_password, &QLineEdit::textEdited, this, [this] {
            m_passwordUnread = false;
            m_passwordUnreadLabel->hide();
        });
        // Without a place for the password, the next launch would show an open network's code.
        m_passwordUnsavedLabel = wrappedLabel(
            QStringLiteral("Couldn't save the Wi-Fi password on this computer. You'll need to enter it again after "
                           "Tavolune restarts."),
            m_wifiFields, "guest-wifi-password-unsaved");
        setTextColour(m_passwordUnsavedLabel, Palette::failureText);
        m_passwordUnsavedLabel->hide();
        fields->addWidget(m_passwordUnsavedLabel);
        for (QLineEdit *field : {m_ssid, m_password}) {
            // Typing only redraws (the Wi-Fi code follows each keystroke); finishing an edit saves.
            connect(field, &QLineEdit::textChanged, this, [this] { refreshWifi(); });
            connect(field, &QLineEdit::editingFinished, this, [this] { persistWifi(); });
        }
        auto *autofillRow = new QHBoxLayout;
        m_autofill = keyedButton(QStringLiteral("Use current Wi-Fi"), "guest-wifi-autofill", m_wifiFields);
        connect(m_autofill, &QPushButton::clicked, this,
                [this] { fireAndForget(autofillFromHost(), QStringLiteral("guest wifi autofill")); });
        m_autofillSpinner = smallSpinner(m_wifiFields);
        autofillRow->addWidget(m_autofill);
        autofillRow->addWidget(m_autofillSpinner);
        autofillRow->addStretch(1);
        fields->addLayout(autofillRow);
        m_autofillErrorLabel = wrappedLabel(QString(), m_wifiFields, "guest-wifi-autofill-error");
        setTextColour(m_autofillErrorLabel, Palette::failureText);
        fields->addWidget(m_autofillErrorLabel);
        m_autofillDetails = new FailureDetails(QString(), false, QStringLiteral("Details"), {}, m_wifiFields);
        m_autofillDetails->setObjectName(QStringLiteral("guest-wifi-autofill-details"));
        fields->addWidget(m_autofillDetails);
        m_wifiQr = new PayloadQr(QString(), guestAccessQrSide(width()), m_wifiFields);
        m_wifiQr->setObjectName(QStringLiteral("guest-wifi-qr"));
        fields->addWidget(m_wifiQr, 0, Qt::AlignLeft);
    }

    m_actions = new QWidget(m_body);
    {
        auto *row = new QHBoxLayout(m_actions);
        row->setContentsMargins(0, 0, 0, 0);
        m_printCard = keyedButton(QStringLiteral("Print card"), "guest-printable-card-button", m_actions);
        m_printCard->setIcon(QIcon::fromTheme(QStringLiteral("document-print")));
        connect(m_printCard, &QPushButton::clicked, this, [this] { openCard(); });
        m_regenerate = keyedButton(QStringLiteral("↻ Make new code"), "guest-regen-button", m_actions);
        connect(m_regenerate, &QPushButton::clicked, this,
                [this] { fireAndForget(onRegenerate(), QStringLiteral("guest access new code")); });
        row->addWidget(m_printCard);
        row->addWidget(m_regenerate);
        row->addStretch(1);
    }
    column->addWidget(m_body);

    // Both stores are optional. Using the section as the receiver ends these connections when
    // either side is destroyed.
    if (m_store)
        connect(m_store, &GuestAccessStore::changed, this, &GuestAccessSection::refresh);
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, &GuestAccessSection::onMixChanged);
    // The callback needs no checks of its own: loadGuestAccess() returns at once if the connection
    // is not a host, or the store is already loaded or busy.
    if (m_context.hostScope)
        new HostArrivalReload(*m_context.hostScope, this,
                              [this] { fireAndForget(loadGuestAccess(), QStringLiteral("guest access reload")); });
    // Records the class that the refresh() below draws, so onMixChanged() reacts only to a real
    // change from it.
    m_shownClass = m_mix ? std::optional(m_mix->connection().connectionClass) : std::nullopt;
    refresh();
    // The first refresh() shows what the store already holds; the loads are started separately and
    // bring later values in.
    afterFrame(this, [this] { bootstrap(); });
}

GuestAccessSection::~GuestAccessSection() = default;

// A true result also means that m_store and m_mix are set. refresh() and loadGuestAccess() depend
// on this when they use m_store without a null check of their own, so the pointer tests must stay
// in here.
bool GuestAccessSection::isHost() const
{
    return m_store && m_mix && m_mix->connection().connectionClass == ConnectionClass::Host;
}

void GuestAccessSection::onMixChanged()
{
    // The mix store changes with every heartbeat; only the connection class matters here.
    const std::optional<ConnectionClass> now =
        m_mix ? std::optional(m_mix->connection().connectionClass) : std::nullopt;
    // An empty optional is unequal to any class, so going from no mix store to a known class, or
    // back, counts as a change as well.
    if (now == m_shownClass)
        return;
    m_shownClass = now;
    refresh();
}

// Code size and arrangement depend on the width alone here, so a resize runs the layout step
// without redrawing the texts from the store.
void GuestAccessSection::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutJoinArea();
}

// Redraws everything from the store and the section's flags. It keeps no memory of earlier calls,
// so it can be run after any change, and a handler only has to set its flag first and call this.
void GuestAccessSection::refresh()
{
    const bool host = isHost();
    // A guest connection: no space taken. Without a parent, showing would open a window of its own.
    if (!host || parentWidget())
        setVisible(host);
    // Below this line m_store is known to be set. While hidden, the widgets keep their last
    // content; when the connection becomes a host again, the full pass redraws them.
    if (!host)
        return;
    const GuestAccessStore &store = *m_store;
    const GuestAccessFacts facts = GuestAccessFacts::of(store);

    m_spinner->setVisible(store.busy());
    // The fixed header is a plain QWidget, for which the cast gives null. The cast names the base
    // class because HeaderButton has no Q_OBJECT of its own.
    if (auto *button = qobject_cast<QAbstractButton *>(m_header))
        button->setChecked(m_open);
    m_indicator->setText(m_open ? QStringLiteral("▴") : QStringLiteral("▾"));
    const bool closed = m_collapsible && !m_open;
    m_collapsedLine->setVisible(closed);
    if (closed) {
        const GuestStatusLine line = guestAccessCollapsedLine(facts);
        setPlainText(m_collapsedLine, line.text);
        setTextColour(m_collapsedLine, toneColour(line.tone));
    }
    m_body->setVisible(!closed);

    // With everyone a host, the notice appears, the switch gets its other label and the new-code
    // button is hidden, since the code does not limit who joins then.
    const bool allHost = facts.everyoneIsHost();
    m_allHostNotice->setVisible(allHost);
    const std::optional<QString> summary = guestAccessSummary(facts);
    m_summary->setVisible(summary.has_value());
    if (summary)
        m_summary->setText(*summary);
    m_toggleLabel->setText(allHost ? QStringLiteral("Keep guests connected") : QStringLiteral("Allow guests to join"));
    {
        // An answer the store does not have yet is drawn as off. The blocker keeps this correction
        // from sending out toggled or other change signals.
        const QSignalBlocker quiet(m_toggle);
        m_toggle->setChecked(store.guestsAllowed().value_or(false));
    }
    m_toggle->setEnabled(!store.busy());
    m_disconnected->setVisible(store.disconnectedGuests().has_value());
    if (store.disconnectedGuests())
        m_disconnected->setText(ProductCopy::guestAccessDisconnected(static_cast<int>(*store.disconnectedGuests())));
    m_error->setVisible(store.error().has_value());
    setPlainText(m_error, store.error().value_or(QString()));
    m_errorDetail->setDetails(store.errorDetail().value_or(QString()));
    m_errorDetail->setVisible(store.errorDetail().has_value());

    // Without a payload the code widget keeps its previous content; it is not cleared but hidden
    // by layoutJoinArea() at the end of this pass.
    const std::optional<QString> payload = store.joinPayload();
    if (payload)
        m_joinQr->setPayload(*payload);
    m_printCard->setEnabled(payload.has_value());
    m_regenerate->setVisible(!allHost);
    // A new code is offered only after a load has succeeded in filling the store and while no
    // other request runs. onRegenerate() tests busy() again, because the state can change before
    // the click is handled.
    m_regenerate->setEnabled(store.loaded() && !store.busy());
    m_wifiToggle->setText((m_wifiOpen ? QStringLiteral("▾") : QStringLiteral("▸")) +
                          QStringLiteral("  Wi-Fi code for guests"));
    m_wifiFields->setVisible(m_wifiOpen);
    // autofillFromHost() has no guard against a second run. Disabling its button while
    // m_autofilling is set is what keeps two requests from overlapping.
    m_autofill->setEnabled(!m_autofilling);
    m_autofillSpinner->setVisible(m_autofilling);
    m_autofillErrorLabel->setVisible(m_autofillError.has_value());
    m_autofillErrorLabel->setText(m_autofillError.value_or(QString()));
    m_autofillDetails->setDetails(m_autofillReason.value_or(QString()));
    m_autofillDetails->setVisible(m_autofillReason.has_value());
    refreshWifi();
    layoutJoinArea();
}

// Kept apart from refresh() because it runs on every change of the two fields. Without a payload
// the Wi-Fi code is hidden and still holds its former content.
void GuestAccessSection::refreshWifi()
{
    m_instructions->setNetworkName(m_ssid->text());
    const std::optional<QString> wifi = wifiPayload();
    if (wifi)
        m_wifiQr->setPayload(*wifi);
    m_wifiQr->setVisible(wifi.has_value());
}

std::optional<QString> GuestAccessSection::wifiPayload() const
{
    if (m_passwordUnread && m_password->text().isEmpty())
        return std::nullopt;
    // An empty password that gets this far is taken as meant, as for an open network.
    return guestWifiPayload(m_ssid->text(), m_password->text());
}

void GuestAccessSection::layoutJoinArea()
{
    // resizeEvent() calls this without the isHost() test, so the store may be missing here.
    if (!m_store)
        return;
    const bool hasPayload = m_store->joinPayload().has_value();
    const int side = guestAccessQrSide(width());
    m_joinQr->setSide(side);
    m_wifiQr->setSide(side);
    m_joinQr->setVisible(hasPayload);
    m_instructions->setVisible(hasPayload);
    const bool wide = guestAccessWideLayout(hasPayload, width());
    // Sizes and visibility are updated on each call, but the parts move only when the form
    // changes. m_wideApplied starts empty and equals neither true nor false, so the first call
    // always places them.
    if (m_wideApplied == wide)
        return;
    m_wideApplied = wide;
    // Takes the movable parts out of their former places so that no part is held by two layouts.
    // Afterwards m_beside holds only its stretch and m_joinColumn only the top row, which the
    // insert positions below count on. On the first call there is nothing to take out.
    for (QWidget *part : {static_cast<QWidget *>(m_instructions), static_cast<QWidget *>(m_wifiToggle), m_wifiFields,
                          m_actions})
        detach(part, m_joinColumn);
    // The parts beside the code stand above the column's closing stretch.
    int beside = 0;
    m_beside->insertWidget(beside++, m_instructions);
    // The instructions stand beside the code in both forms. Wide, the toggle and actions join them
    // and the fields get the full width below; narrow, toggle, fields and actions follow under the
    // code in that order.
    if (wide) {
        m_beside->insertWidget(beside++, m_wifiToggle, 0, Qt::AlignLeft);
        m_beside->insertWidget(beside++, m_actions);
        m_joinColumn->addWidget(m_wifiFields);
    } else {
        m_joinColumn->addWidget(m_wifiToggle, 0, Qt::AlignLeft);
        m_joinColumn->addWidget(m_wifiFields);
        m_joinColumn->addWidget(m_actions);
    }
}

// The two loads are independent: a failure or a long wait in one does not hold up the other.
void GuestAccessSection::bootstrap()
{
    fireAndForget(loadGuestAccess(), QStringLiteral("guest access load"));
    fireAndForget(readWifiFields(), QStringLiteral("guest wifi fields"));
}

QCoro::Task<> GuestAccessSection::loadGuestAccess()
{
    // Reached from bootstrap() and again whenever a host arrives, so these tests keep a second
    // load from starting over a running or finished one.
    if (!isHost() || m_store->loaded() || m_store->busy())
        co_return;
    QPointer<GuestAccessStore> store = m_store;
    auto load = store->load();
    // Nothing of the section is used after this wait, so no check for its destruction is needed.
    // The section picks up the outcome through the store's changed signal.
    co_await std::move(load);
}

QCoro::Task<> GuestAccessSection::readWifiFields()
{
    if (!m_context.wifi)
        co_return;
    QPointer<GuestAccessSection> self(this);
    auto load = m_context.wifi->load();
    const GuestWifiFields fields = co_await std::move(load);
    // The section may have been destroyed during the wait; no member may be touched before this
    // test.
    if (!self)
        co_return;
    // Must be set before the fields. setText() triggers refreshWifi() at once, and with the mark
    // still false a saved network with an unread password would be drawn as an open one.
    m_passwordUnread = fields.passwordUnread;
    m_passwordUnreadLabel->setVisible(m_passwordUnread);
    m_ssid->setText(fields.ssid);
    m_password->setText(fields.password);
}

void GuestAccessSection::persistWifi()
{
    if (!m_context.wifi)
        return;
    GuestWifiCredentials *wifi = m_context.wifi;
    // A password that was never read back stays stored as it is rather than become an empty one.
    std::optional<QString> typedPassword;
    // An empty optional and an empty string differ here. If the password is unread and only the
    // name was edited, save() receives the new name and no password; if the user cleared the
    // password, it receives an empty string.
    if (!m_passwordUnread)
        typedPassword = m_password->text();
    // The lambda takes everything as parameters, which are copied into the coroutine's frame.
    // Captures would live in the temporary lambda object, which is gone once this statement ends,
    // while the coroutine is still waiting.
    fireAndForget(
        [](QPointer<GuestAccessSection> self, GuestWifiCredentials *credentials, QString ssid,
           std::optional<QString> password) -> QCoro::Task<> {
            // Worked out before the password is moved away on the next line. A blank or withheld
            // password gives false, so a failed save then shows no warning, and a successful save
            // hides an earlier one.
            const bool typed = password && !password->isEmpty();
            auto save = credentials->save(std::move(ssid), std::move(password));
            const bool kept = co_await std::move(save);
            if (self && self->m_passwordUnsavedLabel)
                self->m_passwordUnsavedLabel->setVisible(typed && !kept);
        }(this, wifi, m_ssid->text(), std::move(typedPassword)),
        QStringLiteral("guest wifi save"));
}

QCoro::Task<> GuestAccessSection::autofillFromHost()
{
    // Set before the request, and drawn by the refresh() below: the button is disabled, the
    // spinner shows and the previous error disappears.
    m_autofilling = true;
    m_autofillError.reset();
    m_autofillReason.reset();
    refresh();
    QPointer<GuestAccessSection> self(this);
    std::optional<json::object> reply;
    // With no request function the reply stays empty and takes the same error path as a request
    // that failed.
    if (m_context.wifiQrPayloads) {
        auto ask = m_context.wifiQrPayloads();
        reply = co_await std::move(ask);
    }
    if (!self)
        co_return;
    m_autofilling = false;
    if (!reply) {
        m_autofillError = QStringLiteral(
            "Couldn't read this computer's Wi-Fi details. Enter the network name and password instead.");
        refresh();
        co_return;
    }
    // This pointer and the string views read through it refer into `reply`, which stays in the
    // coroutine's frame. Texts that outlive it are copied into QStrings.
    const json::object *wifi = jsonObject(*reply, "wifi");
    if (wifi && jsonBool(*wifi, "available").value_or(false)) {
        const auto text = [wifi](std::string_view key) {
            return QString::fromUtf8(jsonString(*wifi, key).value_or(std::string_view{}));
        };
        // Cleared by hand because setText() does not emit textEdited. With the mark still set,
        // persistWifi() would withhold the password that was just filled in.
        m_passwordUnread = false;
        m_passwordUnreadLabel->hide();
        m_ssid->setText(text("ssid"));
        m_password->setText(text("password"));
        persistWifi();
        refresh();
        co_return;
    }
    const std::optional<std::string_view> reason = wifi ? jsonString(*wifi, "reason") : std::nullopt;
    if (reason && !reason->empty()) {
        m_autofillReason = QString::fromUtf8(*reason);
        AppLog::w(kGuestAccessSectionTag, QStringLiteral("wifi autofill unavailable"), *m_autofillReason);
    }
    // Covers a reply with no "wifi" object as well as one not marked available. The details appear
    // only if a non-empty reason came along.
    m_autofillError =
        QStringLiteral("This computer can't share its Wi-Fi details. Enter the network name and password instead.");
    refresh();
}

// Allowing guests goes straight to the store; stopping them asks first. A call while the store is
// busy is dropped.
QCoro::Task<> GuestAccessSection::onToggle(bool on)
{
    QPointer<GuestAccessStore> store = m_store;
    if (!store || store->busy())
        co_return;
    if (on) {
        auto allow = store->setGuestsAllowed(true);
        co_await std::move(allow);
        co_return;
    }
    const GuestConfirmCopy copy = guestAccessOffConfirm(store->allHost().value_or(false));
    QPointer<GuestAccessSection> self(this);
    ConfirmDialogSpec spec{QStringLiteral("guest-toggle-off-dialog"), copy.title, copy.body, QStringLiteral("Cancel"),
                           QStringLiteral("guest-toggle-off-cancel"), copy.confirm,
                           QStringLiteral("guest-toggle-off-confirm")};
    auto ask = askToConfirm(this, std::move(spec));
    const bool yes = co_await std::move(ask);
    // Section and store can both disappear while the dialog is open, so each is tested again.
    // After a "no" there is nothing to undo, since the switch was already put back to the store's
    // value.
    if (!yes || !self || !store)
        co_return;
    auto stop = store->setGuestsAllowed(false);
    co_await std::move(stop);
}

// Always asks before replacing the code, then repeats the checks on section and store, as
// onToggle() does for switching off.
QCoro::Task<> GuestAccessSection::onRegenerate()
{
    QPointer<GuestAccessStore> store = m_store;
    if (!store || store->busy())
        co_return;
    const GuestConfirmCopy copy = guestAccessRegenerateConfirm();
    QPointer<GuestAccessSection> self(this);
    ConfirmDialogSpec spec{QStringLiteral("guest-regen-dialog"), copy.title, copy.body, QStringLiteral("Cancel"),
                           QStringLiteral("guest-regen-cancel"), copy.confirm, QStringLiteral("guest-regen-confirm")};
    auto ask = askToConfirm(this, std::move(spec));
    const bool yes = co_await std::move(ask);
    if (!yes || !self || !store)
        co_return;
    auto regenerate = store->regenerate();
    co_await std::move(regenerate);
}

void GuestAccessSection::openCard()
{
    const std::optional<QString> payload = m_store ? m_store->joinPayload() : std::nullopt;
    if (!payload)
        return;
    Navigator *navigator = m_context.navigator ? m_context.navigator : rootNavigatorKey().navigator();
    // Tested before the card is created, so no page is built without a navigator to take it.
    if (!navigator)
        return;
    // The values of this moment: later typing does not change an open card.
    auto *card = new GuestCardPage(*payload, wifiPayload(),
                                   m_ssid->text().trimmed());
    // From a dialog (the invite dialog), the dialog closes so the page is not left under it.
    if (window() != navigator->window())
        navigator->closePopups();
    navigator->push(card);
}
