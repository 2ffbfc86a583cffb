#pragma once

#include "app_location.h"
#include "dock_menu_model.h"
#include "kit/method_channel.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

inline const QString kMorvantChannel = QStringLiteral("com.tavolune.app/morvant");
/// Set in a test run: the launch check then neither opens the supervisor nor shows the move alert.
inline const char kLaunchCheckTestVariable[] = "XCTestConfigurationFilePath";

/// The last status the client published for the Engine menu.
struct MorvantSnapshot
{
    std::optional<QString> phase;
    bool canInvite = false;
    bool operator==(const MorvantSnapshot &) const = default;
};

/// `publishStatus`'s arguments read: the new snapshot, or the "bad_arguments" message.
struct PublishStatusReading
{
    std::optional<MorvantSnapshot> snapshot;
    QString error;
};
[[nodiscard]] PublishStatusReading readPublishStatus(const QVariant &arguments);

/// The failure alert of a Dock command that did not answer true.
struct DockFailure
{
    QString title;
    QString message;
};
[[nodiscard]] DockFailure dockFailureFor(DockCommand command);

/// The desktop program's link to the engine supervisor: it opens the supervisor's bundle (never
/// talks to it), serves the client's calls on the morvant channel and sends it the Engine menu's
/// commands. UI thread only.
class MorvantBridge : public QObject
{
    Q_OBJECT
public:
    /// Sends a command to the client and hands its answer to the callback (tests replace the channel).
    using Invoker = std::function<void(const QString &method, std::function<void(const MethodResult &)> reply)>;
    /// The platform's side effects, replaceable by tests.
    struct Platform
    {
        /// Shows the move alert modally; the index of the button chosen.
        std::function<int(const MoveAlertModel &)> showMoveAlert;
        std::function<void()> revealBundle;
        std::function<void()> quit;
        /// Whether a supervisor already answers on its control port.
        std::function<QCoro::Task<bool>()> supervisorAnswers;
        /// Starts a program detached; false when it could not start.
        std::function<bool(const QString &program)> startDetached;
    };

    explicit MorvantBridge(QString bundlePath, Platform platform = {}, QObject *parent = nullptr);
    ~MorvantBridge() override;

    void setInvoker(Invoker invoker) { m_invoke = std::move(invoker); }
    /// Installs the host end's handler of the morvant channel.
    void registerChannel();
    [[nodiscard]] bool channelRegistered() const { return m_registered; }

    [[nodiscard]] const MorvantSnapshot &snapshot() const { return m_snapshot; }
    [[nodiscard]] const std::optional<QString> &launchError() const { return m_launchError; }
    [[nodiscard]] QString helperPath() const;

    /// Sends one command; `onFailure` is called at most once, for any answer but true.
    void run(DockCommand command, std::function<void(const QString &title, const QString &message)> onFailure);
    /// Opens the supervisor; none on success, else why not.
    QCoro::Task<std::optional<QString>> openHelper();
    /// The launch check: nothing in a test run; in place, open the supervisor; elsewhere the move
    /// alert, then quit.
    void runLaunchTasks(const QProcessEnvironment &environment, AppLocation location);

private:
    QCoro::Task<MethodResult> handle(QString method, QVariant arguments);
    QCoro::Task<> openAtLaunch();
    QCoro::Task<> sendCommand(QString method, std::function<void(const MethodResult &)> reply);

    QString m_bundlePath;
    Platform m_platform;
    Invoker m_invoke;
    MorvantSnapshot m_snapshot;
    std::optional<QString> m_launchError;
    bool m_registered = false;
};

/// A GET of the supervisor's status on 127.0.0.1:`port` answered 200.
[[nodiscard]] QCoro::Task<bool> supervisorAnswersOn(quint16 port);
