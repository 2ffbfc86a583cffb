#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class MorvantMonitor;
class NavigatorKey;
class QDialog;
class QLabel;

inline const QString kAppMenuChannel = QStringLiteral("com.tavolune.app/app_menu");

/// The kinds of screen the root gate may show that the settings blocker tells apart. Screens mark
/// themselves with `setScreenKind` when they are built; an unmarked screen is `Other`.
enum class ScreenKind {
    Other,
    ArrivalSignInFrame,
    ArrivalBackFrame,
    SavedSettingsError,
    JoinFlowPage,
    EngineSetupPage,
    FirstRunWizardContainer,
    EngineOtherBuildPage,
    EngineOfflinePage,
    DiscoverHostsPage,
    ArrivalChooserPage,
    AccountGatePage,
};

void setScreenKind(QWidget *screen, ScreenKind kind);
[[nodiscard]] ScreenKind screenKindOf(const QWidget *screen);
/// A frame names the screen it frames, so the blocker looks through it.
void setFramedScreen(QWidget *frame, QWidget *framed);
/// The engine setup page marks whether its supervisor is setting up, updating or removing.
void setEngineSetupBusy(QWidget *setupPage, bool busy);
/// Or names its monitor, whose page the blocker then reads at the moment it is asked.
void setEngineSetupMonitor(QWidget *setupPage, MorvantMonitor *monitor);

/// The word that tells the desktop host why settings cannot open on the given kind of screen.
[[nodiscard]] QString settingsBlockerWord(ScreenKind kind, bool engineSetupBusy);
/// The word for the root gate's current screen, looking through sign-in and back frames.
[[nodiscard]] QString settingsBlockerFor(const QWidget *screen);

/// Where the app shell registers its open-settings action, and the root gate its blocker word.
class AppMenuSettings
{
public:
    /// Answers nothing when settings opened, else a reason word ("covered").
    using OpenSettings = std::function<std::optional<QString>()>;

    void setOpenSettings(const void *owner, OpenSettings action);
    /// Clears the action only when `owner` registered it.
    void clearOpenSettings(const void *owner);
    void setBlocker(QString word) { m_blocker = std::move(word); }
    [[nodiscard]] const QString &blocker() const { return m_blocker; }
    /// true, or the word why settings did not open.
    [[nodiscard]] QVariant request();

private:
    const void *m_owner = nullptr;
    OpenSettings m_open;
    QString m_blocker = QStringLiteral("starting");
};

/// The process's one holder.
[[nodiscard]] AppMenuSettings &appMenuSettings();

/// Serves the desktop host's "openSettings" and "sendFeedback" over the app-menu channel.
void installAppMenuHandler(NavigatorKey &rootNavigator, AppMenuSettings &settings = appMenuSettings());

/// Opens the "Send feedback" dialog over the root navigator (or `parent` when there is none).
QDialog *showAppFeedbackDialog(QWidget *parent);

/// A small link-styled text; a tap opens the address, and a failure shows its text and the address.
class HelpLink : public QWidget
{
    Q_OBJECT
public:
    HelpLink(const QString &label, const QString &address, const QString &failureText, QWidget *parent = nullptr);
    [[nodiscard]] bool failed() const { return m_failed; }

private:
    QString m_address;
    bool m_failed = false;
    QWidget *m_failure;
};

/// The "Privacy policy" row of the settings; when the browser cannot open, a dialog shows the address.
class PrivacyPolicyLinkRow : public QWidget
{
    Q_OBJECT
public:
    explicit PrivacyPolicyLinkRow(QWidget *parent = nullptr);
};
