/*
 * Answers the desktop host's app-menu calls and works out the word that explains why settings
 * cannot open yet. Screens are tagged through dynamic widget properties, and settingsBlockerFor
 * reads those tags, following frames inward until it reaches a screen with a word of its own.
 * AppMenuSettings holds the registered open action and the current blocker word; the channel
 * handler asks it on openSettings, and the blocker is the answer only while no action is
 * registered. The feedback dialog and the two link widgets share nothing with that state.
 */
#include "widgets/app_menu/app_menu.h"

#include "kit/clock.h"
#include "kit/method_channel.h"
#include "services/morvant/morvant_monitor.h"
#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/links/url_opener.h"
#include "widgets/style/palette.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const char *const kKindProperty = "tavolune_screen_kind";
const char *const kFramedProperty = "tavolune_framed_screen";
const char *const kSetupBusyProperty = "tavolune_engine_setup_busy";
const char *const kSetupMonitorProperty = "tavolune_engine_setup_monitor";

// A live monitor wins over the stored flag, because its page is read at the moment of asking and
// so cannot be stale. With no monitor, or one already destroyed, the QPointer is null and the flag
// decides; a flag that was never set reads as false.
bool setupBusyNow(const QWidget *screen)
{
    const QPointer<QObject> named = screen->property(kSetupMonitorProperty).value<QPointer<QObject>>();
    if (const auto *monitor = qobject_cast<const MorvantMonitor *>(named.data())) {
        const MorvantPage page = monitor->page();
        return page == MorvantPage::SettingUp || page == MorvantPage::Updating || page == MorvantPage::Removing;
    }
    return screen->property(kSetupBusyProperty).toBool();
}

} // namespace

void setScreenKind(QWidget *screen, ScreenKind kind)
{
    if (screen)
        screen->setProperty(kKindProperty, static_cast<int>(kind));
}

ScreenKind screenKindOf(const QWidget *screen)
{
    if (!screen)
        return ScreenKind::Other;
    const QVariant kind = screen->property(kKindProperty);
    return kind.isValid() ? static_cast<ScreenKind>(kind.toInt()) : ScreenKind::Other;
}

// The framed screen is kept as a QPointer, so if it is deleted before its frame the property reads
// as null instead of dangling. It is stored as QPointer<QObject>, the type settingsBlockerFor asks
// for; keep the two the same.
void setFramedScreen(QWidget *frame, QWidget *framed)
{
    if (frame)
        frame->setProperty(kFramedProperty, QVariant::fromValue(QPointer<QObject>(framed)));
}

void setEngineSetupBusy(QWidget *setupPage, bool busy)
{
    if (setupPage)
        setupPage->setProperty(kSetupBusyProperty, busy);
}

void setEngineSetupMonitor(QWidget *setupPage, MorvantMonitor *monitor)
{
    if (setupPage)
        setupPage->setProperty(kSetupMonitorProperty, QVariant::fromValue(QPointer<QObject>(monitor)));
}

QString settingsBlockerWord(ScreenKind kind, bool engineSetupBusy)
{
    switch (kind) {
    case ScreenKind::SavedSettingsError:
        return QStringLiteral("unreadable");
    case ScreenKind::JoinFlowPage:
        return QStringLiteral("joining");
    // The busy flag matters for this kind alone: a page at work answers "setup", an idle one
    // "offline".
    case ScreenKind::EngineSetupPage:
        return engineSetupBusy ? QStringLiteral("setup") : QStringLiteral("offline");
    case ScreenKind::FirstRunWizardContainer:
        return QStringLiteral("setup");
    case ScreenKind::EngineOtherBuildPage:
    case ScreenKind::EngineOfflinePage:
    case ScreenKind::DiscoverHostsPage:
        return QStringLiteral("offline");
    case ScreenKind::ArrivalChooserPage:
    case ScreenKind::AccountGatePage:
        return QStringLiteral("signin");
    // A frame kind gets here only when the caller passes it directly, since settingsBlockerFor
    // steps through frames first; it then shares the word of an unmarked screen.
    case ScreenKind::ArrivalSignInFrame:
    case ScreenKind::ArrivalBackFrame:
    case ScreenKind::Other:
        break;
    }
    return QStringLiteral("starting");
}

// For example, a back frame around a sign-in frame around an account gate takes three passes and
// gives "signin". A frame whose inner screen is unset or gone makes the pointer null, which ends
// the loop with "starting", as do eight frames in a row.
QString settingsBlockerFor(const QWidget *screen)
{
    // Frames nest (a back frame around a sign-in frame); a bounded walk never loops.
    for (int depth = 0; screen && depth < 8; ++depth) {
        const ScreenKind kind = screenKindOf(screen);
        if (kind != ScreenKind::ArrivalSignInFrame && kind != ScreenKind::ArrivalBackFrame)
            return settingsBlockerWord(kind, setupBusyNow(screen));
        screen = qobject_cast<QWidget *>(screen->property(kFramedProperty).value<QPointer<QObject>>().data());
    }
    return settingsBlockerWord(ScreenKind::Other, false);
}

void AppMenuSettings::setOpenSettings(const void *owner, OpenSettings action)
{
    m_owner = owner;
    m_open = std::move(action);
}

// Comparing owners makes a late teardown harmless: if a second owner registers before the first
// one clears, the first one's call finds a different owner and leaves the new action in place.
void AppMenuSettings::clearOpenSettings(const void *owner)
{
    if (owner != m_owner)
        return;
    m_owner = nullptr;
    m_open = nullptr;
}

// The answer has two types: a string when settings did not open, or the boolean true when they
// did. The action returns nothing on success, so an empty optional becomes true, while a word such
// as "covered" is passed on unchanged.
QVariant AppMenuSettings::request()
{
    if (!m_open)
        return m_blocker;
    const std::optional<QString> reason = m_open();
    return reason ? QVariant(*reason) : QVariant(true);
}

AppMenuSettings &appMenuSettings()
{
    static AppMenuSettings settings;
    return settings;
}

// The stored handler captures both references, so the navigator key and the settings must outlive
// its registration.
void installAppMenuHandler(NavigatorKey &rootNavigator, AppMenuSettings &settings)
{
    MethodChannel(kAppMenuChannel)
        .setMethodCallHandler(
            [&rootNavigator, &settings](const QString &method, const QVariant &) -> QCoro::Task<MethodResult> {
                // Being blocked still counts as a successful call; the reason travels in the
                // result's value.
                if (method == QLatin1String("openSettings"))
                    co_return MethodResult::success(settings.request());
                if (method == QLatin1String("sendFeedback")) {
                    Navigator *navigator = rootNavigator.navigator();
                    if (!navigator)
                        co_return MethodResult::success(false);
                    showAppFeedbackDialog(navigator);
                    co_return MethodResult::success(true);
                }
                MethodResult result = MethodResult::notImplemented();
                result.message = QStringLiteral("app_menu: unknown method ") + method;
                co_return result;
            });
}

// The dialog deletes itself when closed, so the returned pointer must not be used after that.
QDialog *showAppFeedbackDialog(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("app-menu-feedback-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Send feedback"));
    auto *column = new QVBoxLayout(dialog);
    auto *title = makePlainLabel(QStringLiteral("Send feedback"), dialog);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(480);
    // No reference code: the dialog is not where diagnostics are sent. Its messages show in the
    // dialog, over the note they are about and clear of its buttons.
    DiagnosticsScreenContext context = appDiagnosticsContext();
    // A layer already in the context is kept; a new one runs on the context's clock, or on the
    // system clock when there is none.
    if (!context.overlay)
        context.overlay = new OverlayLayer(scroll, context.clock ? *context.clock : Clock::system());
    scroll->setWidget(new FeedbackRow(std::move(context), std::nullopt, scroll));
    column->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("app-menu-feedback-close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(buttons);
    if (auto *navigator = qobject_cast<Navigator *>(parent))
        navigator->openDialog(dialog);
    else
        dialog->open();
    return dialog;
}

HelpLink::HelpLink(const QString &label, const QString &address, const QString &failureText, QWidget *parent)
    : QWidget(parent)
    , m_address(address)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QPushButton *link = linkButton(label, this);
    link->setObjectName(QStringLiteral("help-link"));
    link->setMinimumHeight(28);
    link->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; font-size: 12pt;"
                                       " border: none; text-align: left; }")
                            .arg(Palette::muted.name()));
    column->addWidget(link, 0, Qt::AlignLeft);
    m_failure = new QWidget(this);
    auto *failureColumn = new QVBoxLayout(m_failure);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    QLabel *text = makeSelectableLabel(failureText, m_failure);
    text->setObjectName(QStringLiteral("help-link-failure"));
    failureColumn->addWidget(text);
    QLabel *shown = makeSelectableLabel(address, m_failure);
    shown->setObjectName(QStringLiteral("help-link-address"));
    failureColumn->addWidget(shown);
    m_failure->hide();
    column->addWidget(m_failure);
    connect(link, &QPushButton::clicked, this, [this] {
        // The flag follows the latest tap, so a later success hides the text and address that an
        // earlier failure had shown.
        m_failed = !UrlOpener::open(m_address);
        m_failure->setVisible(m_failed);
    });
}

PrivacyPolicyLinkRow::PrivacyPolicyLinkRow(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QVBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton *title = linkButton(QStringLiteral("Privacy policy"), this);
    title->setObjectName(QStringLiteral("settings-privacy-policy"));
    title->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    row->addWidget(title, 0, Qt::AlignLeft);
    connect(title, &QPushButton::clicked, this, [this] {
        if (UrlOpener::open(privacyPolicyUrl()))
            return;
        QDialog *dialog = makeTextDialog(QStringLiteral("Privacy policy"), privacyPolicyUrl(), this,
                                         QStringLiteral("privacy-policy-dialog"),
                                         QStringLiteral("privacy-policy-dialog-close"));
        dialog->open();
    });
}
