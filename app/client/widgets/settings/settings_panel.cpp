/*
 * Draws the settings sheet over a dimmed window and keeps the host address field in step with the
 * session, the saved preference and the user's edits. The frame owns the scrim, the header and the
 * scrolling body; the panel inside it shows guest or host rows and rebuilds them when the mix
 * store reports a change of role. An address comes in from the store or the preferences through
 * showAddressInForce, and goes out through commitServerAddress, which dials first and saves after.
 * Closing must detach the field's focus listener first, or the closing itself would count as
 * leaving the field and commit it.
 */
#include "widgets/settings/settings_panel.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/pref_migration.h"
#include "main/connection_settings.h"
#include "main/settings_rules.h"
#include "models/connection_class.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/diagnostics/licenses_pages.h"
#include "widgets/engine/morvant_settings_section.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/settings/account_section.h"
#include "widgets/settings/engine_rows.h"
#include "widgets/settings/host_sections.h"
#include "widgets/settings/posture_section.h"
#include "widgets/settings/settings_kit.h"
#include "widgets/settings/switch_sections.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

/// The dimmed window behind the sheet; a click on it closes the panel without taking focus.
class Scrim : public QWidget
{
public:
    Scrim(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("shell-settings-scrim"));
        setFocusPolicy(Qt::NoFocus);
        // A QWidget subclass doesn't paint a style sheet background without this attribute.
        setAttribute(Qt::WA_StyledBackground);
        // An alpha of 153 out of 255 is 60% black.
        setStyleSheet(QStringLiteral("#shell-settings-scrim { background: rgba(0, 0, 0, 153); }"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release has to land inside the scrim, so pressing on it and dragging off before
        // letting go leaves the panel open.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

const QString kAddressHint = QStringLiteral("192.168.1.20:6789");

/// The panel's scrolling body. Tab brings the control it focuses into view; focus passed on because
/// the focused control turned off or went away (a slider while its change is saved, the account's
/// buttons after a sign-out) leaves the panel where the user put it.
class SettingsBody : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override
    {
        // When Qt moves the focus on because the focused control was disabled or hidden, that
        // control is still the focus widget here but fails these checks. An ordinary Tab starts
        // from a live control.
        const QWidget *from = QApplication::focusWidget();
        if (from && from->isEnabled() && from->isVisible())
            return QScrollArea::focusNextPrevChild(next);
        // Skips QScrollArea's version, which scrolls the newly focused control into view;
        // QWidget's only moves the focus.
        return QWidget::focusNextPrevChild(next);
    }
};

} // namespace

// ---------------------------------------------------------------- frame

ShellSettingsPanel::ShellSettingsPanel(SettingsContext context, std::function<void()> close,
                                       std::function<void(const QString &)> save, QWidget *parent)
    : QWidget(parent)
    , m_close(std::move(close))
{
    setObjectName(QStringLiteral("shell-settings-frame"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Shared by the scrim, the close button and Escape, so each way out goes through closePanel
    // and its detaching.
    const auto closeAction = [this] { closePanel(); };
    auto *scrim = new Scrim(closeAction, this);
    row->addWidget(scrim, 1);

    auto *sheet = new QWidget(this);
    sheet->setObjectName(QStringLiteral("shell-settings-panel"));
    sheet->setAttribute(Qt::WA_StyledBackground);
    sheet->setStyleSheet(QStringLiteral("#shell-settings-panel { background: %1; }").arg(Palette::surface.name()));
    m_sheet = sheet;
    // Nothing of the frame takes focus on a click: a click on it would take focus from the field.
    sheet->setFocusPolicy(Qt::NoFocus);
    row->addWidget(sheet);

    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 12, 8, 0);
    auto *header = new QHBoxLayout;
    QLabel *title = makePlainLabel(QStringLiteral("Settings"), sheet);
    title->setObjectName(QStringLiteral("shell-settings-title"));
    title->setAccessibleDescription(QStringLiteral("heading"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 16pt; font-weight: 600;"));
    header->addWidget(title, 1);
    auto *closeButton = new QToolButton(sheet);
    closeButton->setObjectName(QStringLiteral("shell-settings-close"));
    closeButton->setText(QStringLiteral("✕"));
    closeButton->setToolTip(QStringLiteral("Close settings"));
    closeButton->setAccessibleName(QStringLiteral("Close settings"));
    // Keyboard focus only: a click must not pull focus out of an edited field.
    closeButton->setFocusPolicy(Qt::TabFocus);
    connect(closeButton, &QToolButton::clicked, this, closeAction);
    header->addWidget(closeButton);
    m_closeButton = closeButton;
    column->addLayout(header);

    auto *scroll = new SettingsBody(sheet);
    scroll->setObjectName(QStringLiteral("shell-settings-body"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    m_panel = new SettingsPanel(std::move(context), std::move(save));
    // The sheet's colour shows through the scrolling body.
    paintSettingsSurface(m_panel);
    // The body is as wide as the sheet; a row that needs more is cut rather than the whole column.
    m_panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(m_panel);
    column->addWidget(scroll, 1);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), sheet);
    // Escape closes the panel only while the focus is on the sheet or something inside it.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, closeAction);
}

void ShellSettingsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QPointer<QWidget> button(m_closeButton);
    // Focus is set on the next pass of the event loop, once showing is done. By then the button
    // may be gone or hidden again, hence the guarded pointer and the check.
    QTimer::singleShot(0, this, [button] {
        if (button && button->isVisible())
            button->setFocus(Qt::OtherFocusReason);
    });
}

void ShellSettingsPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // As wide as the window, up to 560; the scrim takes the rest.
    m_sheet->setFixedWidth(std::min(560, width()));
}

void ShellSettingsPanel::closePanel()
{
    // Must come before m_close: closing takes the focus out of the field, and a listener still
    // attached would commit a half-typed address.
    m_panel->detachFocusListener();
    if (m_close)
        m_close();
}

// ---------------------------------------------------------------- this computer's address

ThisPcAddressSection::ThisPcAddressSection(int port, std::function<QList<HostLanAddress>()> detect, SystemCopy copy,
                                           QWidget *parent)
    : QWidget(parent)
    , m_port(port)
    , m_detect(detect ? std::move(detect) : std::function<QList<HostLanAddress>()>(&detectLocalLanAddresses))
    , m_copy(copy ? std::move(copy) : clipboardSystemCopy())
    , m_column(settingsColumn(this))
{
    setObjectName(QStringLiteral("this-pc-address-section"));
    QPointer<ThisPcAddressSection> self(this);
    // The lookup runs after construction, on the next pass of the event loop; until then
    // m_addresses is unset and the section stays blank.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        QList<HostLanAddress> found;
        runGuarded([&] { found = self->m_detect(); }, "this computer's addresses");
        // Checked again because the detect function is supplied from outside and may have run code
        // that removed this section.
        if (!self)
            return;
        self->m_addresses = found;
        self->refresh();
    });
}

void ThisPcAddressSection::setPort(int port)
{
    // The panel calls this on each refresh of its address block, so an unchanged port must not
    // rebuild the rows.
    if (port == m_port)
        return;
    m_port = port;
    refresh();
}

void ThisPcAddressSection::refresh()
{
    clearLayout(m_column);
    // Unset means the lookup hasn't finished, and nothing shows; an empty list means it found no
    // address, and the red line below shows. setPort can bring control here in either state.
    if (!m_addresses)
        return;
    m_column->addWidget(settingsText(QStringLiteral("Address guests connect to"), this));
    if (m_addresses->isEmpty()) {
        m_column->addWidget(settingsColoredText(
            QStringLiteral("This computer isn't on a network your guests can reach. Connect it to the same Wi-Fi as "
                           "your guests, then reopen Settings."),
            kSettingsRed, this, QStringLiteral("this-pc-address-none")));
        return;
    }
    // The first address is the one shown large and copied; the whole list goes to
    // otherAddressesLine for the line underneath.
    const HostLanAddress &first = m_addresses->first();
    auto *row = new QHBoxLayout;
    QLabel *address = makePlainLabel(first.withPort(m_port), this);
    address->setObjectName(QStringLiteral("this-pc-address"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setStyleSheet(QStringLiteral("color: white; font-size: 18pt;"));
    row->addWidget(address, 1);
    auto *copyButton = new QToolButton(this);
    copyButton->setObjectName(QStringLiteral("this-pc-address-copy"));
    copyButton->setText(QStringLiteral("Copy"));
    copyButton->setToolTip(QStringLiteral("Copy address"));
    connect(copyButton, &QToolButton::clicked, this, [this] { fireAndForget(copyAddress(), QStringLiteral("settings")); });
    row->addWidget(copyButton);
    m_column->addLayout(row);
    m_column->addWidget(settingsText(thisPcAddressHint(first), this, QStringLiteral("this-pc-address-hint")));
    if (const auto others = otherAddressesLine(*m_addresses, m_port))
        m_column->addWidget(settingsText(*others, this, QStringLiteral("this-pc-address-others")));
}

QCoro::Task<> ThisPcAddressSection::copyAddress()
{
    if (!m_addresses || m_addresses->isEmpty())
        co_return;
    // The section can be deleted while the copy is awaited, so the message shows only if it is
    // still there. The text to copy is built before the wait.
    QPointer<ThisPcAddressSection> self(this);
    auto copying = m_copy(m_addresses->first().withPort(m_port));
    co_await std::move(copying);
    if (self)
        settingsSnack(self, QStringLiteral("Address copied."), std::chrono::seconds(2));
}

OnDeviceAnalysisRow::OnDeviceAnalysisRow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings-on-device-analysis"));
    // Takes up no height, but remains a named item in the host column.
    setFixedHeight(0);
}

// ---------------------------------------------------------------- the panel

SettingsPanel::SettingsPanel(SettingsContext context, std::function<void(const QString &)> save, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_save(std::move(save))
    , m_addressInForce(kDefaultServerAddress)
{
    setObjectName(QStringLiteral("settings-panel"));
    m_column = settingsColumn(this);
    m_column->setContentsMargins(0, 8, 8, 16);
    // The address block has to exist before buildList, which shows or hides it and inserts the
    // list after it.
    m_addressBlock = buildAddressBlock();
    m_column->addWidget(m_addressBlock);
    m_column->addStretch(1);

    m_mixStore = m_context.stores.mixStore;
    if (m_mixStore)
        connect(m_mixStore, &MixStore::changed, this, &SettingsPanel::onMixStoreChanged);
    m_guest = isGuest();
    buildList();
    // `changed` reports only later changes, so the address the session already has is picked up
    // here. With none, the field keeps the default until loadSaved brings a saved one.
    onSessionChanged();
    fireAndForget(loadSaved(), QStringLiteral("settings"));
}

SettingsPanel::~SettingsPanel()
{
    m_disposed = true;
    // The child widgets are destroyed after this body, in QWidget's destructor; with the filter
    // gone, the dying field losing focus can't call back into a half-destroyed panel.
    detachFocusListener();
}

// Turns off both the flag and the filter. The frame calls it before closing, and hiding and
// destruction call it again, so it has to be harmless when repeated; showEvent turns both back on.
void SettingsPanel::detachFocusListener()
{
    m_listening = false;
    if (m_field)
        m_field->removeEventFilter(this);
}

void SettingsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_disposed || !m_field)
        return;
    m_listening = true;
    // Installing a filter that is already there doesn't double it, so this is fine after the one
    // set in buildAddressBlock.
    m_field->installEventFilter(this);
}

// A spontaneous hide comes from the window system, as when the window is minimised, and keeps the
// listener on.
void SettingsPanel::hideEvent(QHideEvent *event)
{
    // Hiding moves the focus out of the field: that is the panel going, not the user leaving it.
    if (!event->spontaneous())
        detachFocusListener();
    QWidget::hideEvent(event);
}

bool SettingsPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::FocusOut && m_listening) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // The window losing activation or a context menu is not the user leaving the field.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            onFocusLost();
    }
    // The event is passed on, so the field still does its own focus-out handling.
    return QWidget::eventFilter(watched, event);
}

bool SettingsPanel::isGuest() const
{
    // Without a mix store the client counts as a host and gets the host rows.
    return m_mixStore && m_mixStore->connection().connectionClass == ConnectionClass::Guest;
}

// Puts a section under the host scope when there is one, and otherwise builds it once on the spot.
// It returns a widget in each case, an empty one if the factory is unset or gives null, so the
// caller can add the result without a check. `key` replaces a name the section gave itself.
QWidget *SettingsPanel::hostScoped(const QString &key, SettingsContext::SectionFactory factory)
{
    QWidget *placed = nullptr;
    if (m_context.hostScope)
        placed = new HostScopedSubtree(*m_context.hostScope, std::move(factory));
    else
        placed = factory ? factory(nullptr) : new QWidget;
    if (!placed)
        placed = new QWidget;
    placed->setObjectName(key);
    return placed;
}

void SettingsPanel::buildList()
{
    if (m_list) {
        // The old list stays in the column until the event loop deletes it; hidden, it takes no
        // room beside the new one.
        m_list->hide();
        m_list->deleteLater();
    }
    m_list = new QWidget(this);
    QVBoxLayout *column = settingsColumn(m_list);
    column->setSpacing(16);
    const SettingsContext &c = m_context;
    OverlayLayer *overlay = nullptr; // the licence section finds the window's layer when it needs one
    // Sections of other screens keep a name they gave themselves.
    const auto named = [](QWidget *w, const QString &key) {
        if (w->objectName().isEmpty())
            w->setObjectName(key);
        return w;
    };
    if (m_guest) {
        m_list->setObjectName(QStringLiteral("settings-guest-rows"));
        // The field leaving with its block is not the user leaving it.
        const bool listening = std::exchange(m_listening, false);
        m_addressBlock->hide();
        // Put back to what it was rather than set to true, because the list can also be built
        // while the listener is off.
        m_listening = listening;
        column->addWidget(new TipsSection(tipsSwitchOf(c.stores)));
        column->addWidget(new LiveMixOrientationSection(c.stores.liveMixOrientation));
        column->addSpacing(12);
        column->addWidget(named(new PrivacyPolicyLinkRow, QStringLiteral("settings-privacy-row")));
        column->addWidget(new OssLicensesSection(overlay));
        column->addWidget(new SupportSettingsSection);
    } else {
        m_list->setObjectName(QStringLiteral("settings-host-rows"));
        m_addressBlock->show();
        // `c` is a reference, but capturing it by value copies the whole context, so a factory
        // kept for a later build doesn't depend on m_context.
        column->addWidget(hostScoped(QStringLiteral("settings-engine-rows"),
                                     [c](QWidget *parent) -> QWidget * { return new EngineRowsGroup(c, parent); }));
        column->addWidget(hostScoped(QStringLiteral("settings-processing-posture"), [c](QWidget *parent) -> QWidget * {
            return new ProcessingPostureSection(c, parent);
        }));
        column->addWidget(new OnDeviceAnalysisRow);
        column->addWidget(new AccountSettingsSection(c));
        column->addWidget(hostScoped(QStringLiteral("settings-paired-devices"), c.pairedDevicesSection));
        column->addWidget(hostScoped(QStringLiteral("settings-music-folders"), c.musicFoldersSection));
        column->addWidget(new TipsSection(tipsSwitchOf(c.stores)));
        column->addWidget(new ListenViewSection);
        column->addWidget(new LiveMixOrientationSection(c.stores.liveMixOrientation));
        column->addWidget(new ExpertModeSection(c));
        column->addWidget(named(new PrivacyPolicyLinkRow, QStringLiteral("settings-privacy-row")));
        column->addWidget(new OssLicensesSection(overlay));
        column->addWidget(new SupportSettingsSection);
        column->addWidget(new MorvantSettingsSection(c.stores.morvantMonitor));
        column->addWidget(hostScoped(QStringLiteral("settings-session"),
                                     [c](QWidget *parent) -> QWidget * { return new SessionSection(c, parent); }));
        column->addWidget(hostScoped(QStringLiteral("settings-host-controls"), [c](QWidget *parent) -> QWidget * {
            return new OperatorSettingsSection(c, parent);
        }));
    }
    // Index 0 is the address block and the stretch comes last, so the list lands between them on
    // the first build and on later ones.
    m_column->insertWidget(1, m_list);
}

QWidget *SettingsPanel::buildAddressBlock()
{
    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("settings-address-block"));
    QVBoxLayout *column = settingsColumn(block);
    auto *header = new QHBoxLayout;
    header->addWidget(settingsTitle(QStringLiteral("Host address"), block), 1);
    auto *useLocal = new QPushButton(QStringLiteral("Use this computer"), block);
    useLocal->setObjectName(QStringLiteral("server-address-use-this-computer"));
    useLocal->setFlat(true);
    connect(useLocal, &QPushButton::clicked, this, &SettingsPanel::useThisComputer);
    header->addWidget(useLocal);
    column->addLayout(header);

    m_field = new QLineEdit(kDefaultServerAddress, block);
    m_field->setObjectName(QStringLiteral("server-address-field"));
    m_field->setPlaceholderText(kAddressHint);
    m_field->setAccessibleName(QStringLiteral("Host address"));
    m_field->installEventFilter(this);
    // Enter commits; focus loss has its own filter (editingFinished would fire for both).
    connect(m_field, &QLineEdit::returnPressed, this,
            [this] { fireAndForget(commitServerAddress(), QStringLiteral("settings")); });
    column->addWidget(m_field);

    m_errorLabel = settingsColoredText({}, kSettingsRed, block, QStringLiteral("server-address-error"));
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    // Reads its starting port from the field, so the field has to be created first.
    m_thisPc = new ThisPcAddressSection(advertisedPort(m_field->text()), m_context.detectAddresses, m_context.copy,
                                        block);
    column->addWidget(m_thisPc);
    return block;
}

void SettingsPanel::refreshAddressBlock()
{
    if (m_errorLabel) {
        m_errorLabel->setText(m_error.value_or(QString()));
        m_errorLabel->setVisible(m_error.has_value());
    }
    // The advertised port follows the text in the field, not m_addressInForce.
    if (m_thisPc && m_field)
        m_thisPc->setPort(advertisedPort(m_field->text()));
}

void SettingsPanel::onMixStoreChanged()
{
    const bool guest = isGuest();
    // The rows are rebuilt only when the role flips; doing it on each change would throw away what
    // the sections are showing.
    if (guest != m_guest) {
        m_guest = guest;
        buildList();
    }
    onSessionChanged();
}

void SettingsPanel::onSessionChanged()
{
    const QString address = m_mixStore ? m_mixStore->connection().wsServerAddress : QString();
    // The store reports changes of many kinds. Going on only when the address differs keeps the
    // others from touching the field.
    if (address == m_sessionAddress)
        return;
    m_sessionAddress = address;
    showAddressInForce();
}

void SettingsPanel::showAddressInForce()
{
    // A focused field belongs to the user, and one being committed already shows its new address.
    // A session address that arrives meanwhile stays in m_sessionAddress and is picked up by a
    // later call.
    if (m_disposed || !m_field || m_field->hasFocus() || m_commitInFlight)
        return;
    const QString target = sessionComputerFor(m_sessionAddress).value_or(m_savedAddress.value_or(kDefaultServerAddress));
    // Both have to match: a field holding other text is put back to the target, while one already
    // right keeps the error it may be showing.
    if (target == m_addressInForce && m_field->text() == target)
        return;
    m_error.reset();
    m_addressInForce = target;
    putIntoField(target);
}

void SettingsPanel::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    refreshAddressBlock();
}

void SettingsPanel::putIntoField(const QString &text)
{
    // setText moves the cursor to the end and clears the undo history, so equal text is left
    // alone. The refresh still runs, because the error may have changed.
    if (m_field && m_field->text() != text)
        m_field->setText(text);
    refreshAddressBlock();
}

QCoro::Task<> SettingsPanel::loadSaved()
{
    if (!m_context.preferences)
        co_return;
    QPointer<SettingsPanel> self(this);
    std::optional<QString> stored;
    try {
        auto reading = migratedGetString(*m_context.preferences, kServerAddressKey);
        stored = co_await std::move(reading);
    } catch (const std::exception &e) {
        AppLog::w(QStringLiteral("settings"), QStringLiteral("the saved host address could not be read"),
                  QString::fromUtf8(e.what()));
    }
    // A failed read leaves `stored` empty, just like no saved value, and the field keeps what it
    // shows. The panel may also have been deleted during the wait, so from here it is reached
    // through `self`.
    if (!self || self->m_disposed || !stored)
        co_return;
    self->m_savedAddress = *stored;
    self->showAddressInForce();
}

// Checks the text, switches to the address at once, then saves it. Enter, focus loss and "Use this
// computer" all come here, often one after the other for the same text, so repeats have to end
// early.
QCoro::Task<> SettingsPanel::commitServerAddress()
{
    if (!m_field)
        co_return;
    const AddressCommit decided = addressCommitFor(m_field->text());
    if (decided.refusal) {
        setError(decided.refusal);
        // The refused text stays, selected, so typing replaces it.
        m_field->selectAll();
        co_return;
    }
    const QString normalized = decided.normalized;
    // Pressing Enter and then leaving the field asks twice for one address; the second call stops
    // here while the first is still saving.
    if (m_commitInFlight == normalized)
        co_return;
    // Already in force, so there is no new dial or save; the field is tidied to the normal form
    // and an old error is cleared.
    if (normalized == m_addressInForce) {
        if (!m_error && m_field->text() == normalized)
            co_return;
        m_error.reset();
        putIntoField(normalized);
        co_return;
    }
    // Set before m_save runs: while it is set, showAddressInForce does nothing, so a store change
    // caused by the switch can't overwrite the field.
    m_commitInFlight = normalized;
    const QString previous = m_addressInForce;
    m_error.reset();
    m_addressInForce = normalized;
    putIntoField(normalized);
    // The switch happens at once, before and regardless of the save.
    if (m_save)
        m_save(normalized);

    // The save can outlast the panel. The values needed for the log are locals, so a failure is
    // still logged after the panel has gone.
    QPointer<SettingsPanel> self(this);
    Preferences *preferences = m_context.preferences;
    std::optional<QString> failure;
    if (!preferences) {
        failure = QStringLiteral("the preferences store is not available");
    } else {
        try {
            auto saving = saveServerAddress(*preferences, normalized);
            co_await std::move(saving);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
    }
    if (failure) {
        AppLog::e(QStringLiteral("settings"),
                  QStringLiteral("the host address ") + normalized +
                      QStringLiteral(" was dialled but not saved; the next launch would dial ") + previous +
                      QStringLiteral(". Committing the field again retries"),
                  *failure);
    }
    if (!self)
        co_return;
    // With A in force and B failing to save, A is put back while the field still shows B, so
    // committing B again passes the check for an address already in force and retries. If a later
    // commit has moved on to C, C is left alone.
    if (!failure)
        self->m_savedAddress = normalized;
    else if (self->m_addressInForce == normalized)
        self->m_addressInForce = previous;
    // A later commit may have set its own address here by now; only this commit's mark is removed.
    if (self->m_commitInFlight == normalized)
        self->m_commitInFlight.reset();
    if (!self->m_disposed)
        self->refreshAddressBlock();
}

void SettingsPanel::onFocusLost()
{
    if (m_disposed || !m_listening || !m_field || m_field->hasFocus())
        return;
    // Catches up with a session change that was held back by the focus. If the session moved from
    // A to B while the field showed A, the text still equals the address in force, so B is put in
    // before the commit below reads the field. Otherwise the commit would find A in force and
    // leave it showing.
    if (m_field->text().trimmed() == m_addressInForce)
        showAddressInForce();
    fireAndForget(commitServerAddress(), QStringLiteral("settings"));
}

void SettingsPanel::useThisComputer()
{
    // Cleared before putIntoField, which redraws the error line. The commit then treats the
    // default like a typed address, and does nothing if it is already in force.
    m_error.reset();
    putIntoField(kDefaultServerAddress);
    fireAndForget(commitServerAddress(), QStringLiteral("settings"));
}
