/*
 * Answers the client's calls about the engine supervisor and sends the menu's commands to the
 * client over the same channel. At launch, a bundle in place has its helper started unless a
 * supervisor already answers on the control port, while a bundle elsewhere leads to the move alert
 * and the end of the program. The last valid status and the reason of a failed launch are kept
 * between calls, the latter for the client to ask for. System access runs through the functions in
 * Platform.
 */
#include "morvant_bridge.h"

#include "kit/fatal_handler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaType>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcoroiodevice.h>

#include <cstdio>

namespace {

constexpr quint16 kControlPort = 6788;

// Strict about the type: a successful answer of 1 or "true" does not count, although QVariant
// would convert both to true.
bool isTrue(const MethodResult &result)
{
    return result.isSuccess() && result.value.typeId() == QMetaType::Bool && result.value.toBool();
}

} // namespace

// Tells a null phase from a missing one. {phase: null, can_invite: true} gives a snapshot without
// a phase, while {can_invite: true} alone is refused. can_invite has to be a real boolean.
PublishStatusReading readPublishStatus(const QVariant &arguments)
{
    const QString needs = QStringLiteral("publishStatus needs {phase, can_invite}");
    if (arguments.typeId() != QMetaType::QVariantMap)
        return {std::nullopt, needs};
    const QVariantMap map = arguments.toMap();
    const QVariant canInvite = map.value(QStringLiteral("can_invite"));
    if (canInvite.typeId() != QMetaType::Bool)
        return {std::nullopt, needs};
    const auto phase = map.constFind(QStringLiteral("phase"));
    if (phase != map.constEnd() && phase->typeId() == QMetaType::QString)
        return {MorvantSnapshot{phase->toString(), canInvite.toBool()}, {}};
    if (phase != map.constEnd() && phase->isNull())
        return {MorvantSnapshot{std::nullopt, canInvite.toBool()}, {}};
    return {std::nullopt, QStringLiteral("publishStatus phase must be a string or null")};
}

DockFailure dockFailureFor(DockCommand command)
{
    if (command == DockCommand::InviteGuests)
        return {QStringLiteral("Invite guests"),
                QStringLiteral("Invite Guests couldn't open. Try again once Tavolune has finished starting.")};
    return {QStringLiteral("Couldn't change the engine"),
            QStringLiteral("Tavolune couldn't reach its engine controls. Quit Tavolune and open it again.")};
}

// Sends a small HTTP request to the loopback address and accepts only a status of 200, so another
// program that merely listens on the port, or answers 404, does not count as a supervisor.
QCoro::Task<bool> supervisorAnswersOn(quint16 port)
{
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress::LocalHost, port, QIODevice::ReadWrite,
                                              std::chrono::milliseconds(1000)))
        co_return false;
    const QByteArray request = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                               + "\r\nX-Tavolune-Helper: 1\r\nConnection: close\r\n\r\n";
    co_await qCoro(socket).write(request);
    QByteArray answer;
    // The status line is enough, so reading ends at the first line break. A timeout or a closed
    // connection ends it too, and whatever has arrived is then judged; an empty answer gives
    // false.
    while (!answer.contains('\n')) {
        if (!co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(1000)))
            break;
        answer += socket.readAll();
    }
    co_return answer.startsWith("HTTP/1.1 200") || answer.startsWith("HTTP/1.0 200");
}

MorvantBridge::MorvantBridge(QString bundlePath, Platform platform, QObject *parent)
    : QObject(parent)
    , m_bundlePath(std::move(bundlePath))
    , m_platform(std::move(platform))
{
    // Only these three functions get a default. showMoveAlert and revealBundle may stay empty and
    // are tested where they are used.
    if (!m_platform.quit)
        m_platform.quit = [] { QCoreApplication::quit(); };
    if (!m_platform.supervisorAnswers)
        m_platform.supervisorAnswers = [] { return supervisorAnswersOn(kControlPort); };
    if (!m_platform.startDetached)
        m_platform.startDetached = [](const QString &program) { return QProcess::startDetached(program, {}); };
}

MorvantBridge::~MorvantBridge() = default;

QString MorvantBridge::helperPath() const
{
    // For a bundle at "/opt/T.app" this is "/opt/T.app/Contents/Library/LoginItems/Tavolune
    // Engine.app".
    return m_bundlePath + QStringLiteral("/Contents/Library/LoginItems/Tavolune Engine.app");
}

void MorvantBridge::registerChannel()
{
    // The channel's handler may outlive the bridge, so it holds a guarded pointer and answers "not
    // implemented" once the bridge is gone.
    QPointer<MorvantBridge> self(this);
    MethodChannel(kMorvantChannel, ChannelEnd::Host)
        .setMethodCallHandler([self](const QString &method, const QVariant &arguments) -> QCoro::Task<MethodResult> {
            if (!self)
                co_return MethodResult::notImplemented();
            co_return co_await self->handle(method, arguments);
        });
    m_registered = true;
}

// The arguments are taken by value because the coroutine may be suspended while the caller's own
// copies go away.
QCoro::Task<MethodResult> MorvantBridge::handle(QString method, QVariant arguments)
{
    QPointer<MorvantBridge> self(this);
    if (method == QLatin1String("openHelper")) {
        // The bridge may be gone when this wait ends, so the lines after it use only the local
        // result. An already running supervisor also counts as success.
        const auto reason = co_await openHelper();
        if (reason)
            co_return MethodResult::error(QStringLiteral("open_failed"), *reason);
        co_return MethodResult::success(true);
    }
    // Without a launch error the answer is a null value, not an error.
    if (method == QLatin1String("lastLaunchError"))
        co_return MethodResult::success(m_launchError ? QVariant(*m_launchError) : QVariant());
    if (method == QLatin1String("publishStatus")) {
        const PublishStatusReading reading = readPublishStatus(arguments);
        if (!reading.snapshot)
            co_return MethodResult::error(QStringLiteral("bad_arguments"), reading.error);
        // Reached only with a complete reading, so a malformed call leaves the previous status in
        // place.
        m_snapshot = *reading.snapshot;
        co_return MethodResult::success();
    }
    if (method == QLatin1String("quitApp")) {
        // The reply goes out first; the application ends on the next turn of the event loop.
        QTimer::singleShot(0, this, [this] { m_platform.quit(); });
        co_return MethodResult::success();
    }
    co_return MethodResult::notImplemented();
}

// Calls onFailure for any answer other than a plain true, including an error or a success without
// a value. An empty onFailure is allowed and drops the news.
void MorvantBridge::run(DockCommand command, std::function<void(const QString &, const QString &)> onFailure)
{
    const QString method = dockCommandMethod(command);
    auto reply = [command, onFailure = std::move(onFailure)](const MethodResult &result) {
        if (isTrue(result) || !onFailure)
            return;
        const DockFailure failure = dockFailureFor(command);
        onFailure(failure.title, failure.message);
    };
    // When set, m_invoke takes the command in place of the channel.
    if (m_invoke) {
        m_invoke(method, std::move(reply));
        return;
    }
    if (!m_registered) {
        // A success without a value does not pass isTrue, so the caller hears of a failure at once
        // instead of waiting for a channel that has no registration.
        reply(MethodResult::success());
        return;
    }
    fireAndForget(sendCommand(method, std::move(reply)), QStringLiteral("engine menu command"));
}

// Method and reply are held by value in the coroutine's frame until the answer comes, and no
// member is used, so the bridge need not live that long.
QCoro::Task<> MorvantBridge::sendCommand(QString method, std::function<void(const MethodResult &)> reply)
{
    const MethodResult result = co_await MethodChannel(kMorvantChannel, ChannelEnd::Host).invokeMethod(method);
    reply(result);
}

// An empty result means success; otherwise it holds the reason as text.
QCoro::Task<std::optional<QString>> MorvantBridge::openHelper()
{
    const QString helper = helperPath();
    // An application bundle is a folder, hence the directory test.
    if (!QFileInfo(helper).isDir())
        co_return QStringLiteral("the helper app is not at ") + helper;
    Platform platform = m_platform; // the bridge may go while the probe runs
    // A supervisor that already runs keeps its port; a second copy would only fail to bind it.
    if (co_await platform.supervisorAnswers())
        co_return std::nullopt;
    const QString program = helper + QStringLiteral("/Contents/MacOS/morvant");
    // True says that the process was started, not that it already answers on its port.
    if (!platform.startDetached(program))
        co_return QStringLiteral("the helper app at ") + helper + QStringLiteral(" could not be started");
    co_return std::nullopt;
}

void MorvantBridge::runLaunchTasks(const QProcessEnvironment &environment, AppLocation location)
{
    // The variable's presence is enough, even with an empty value; neither the helper nor the
    // alert follows then.
    if (environment.contains(QString::fromLatin1(kLaunchCheckTestVariable)))
        return;
    const auto alert = MoveAlertModel::make(location);
    if (!alert) {
        fireAndForget(openAtLaunch(), QStringLiteral("open the supervisor at launch"));
        return;
    }
    std::fprintf(stderr, "morvant: the app runs from %s (%s); showing the move alert\n", qPrintable(m_bundlePath),
                 qPrintable(appLocationName(location)));
    // Without a function to show the alert, -1 stands for no choice, and the program still quits
    // below.
    const int chosen = m_platform.showMoveAlert ? m_platform.showMoveAlert(*alert) : -1;
    // Index 0 is "Show Disk Image" only for a disk image; for the other places it is "Quit", so
    // the location has to be tested as well.
    if (location == AppLocation::DiskImage && chosen == 0 && m_platform.revealBundle)
        m_platform.revealBundle();
    // Reached whichever button was chosen, because the program does not go on from the wrong
    // place.
    m_platform.quit();
}

QCoro::Task<> MorvantBridge::openAtLaunch()
{
    // The reason is a local value and can be printed in any case, but storing it needs the bridge,
    // which may have gone during the wait.
    QPointer<MorvantBridge> self(this);
    const auto reason = co_await openHelper();
    if (!reason)
        co_return;
    std::fprintf(stderr, "morvant: could not open the helper: %s\n", qPrintable(*reason));
    if (self)
        self->m_launchError = *reason;
}
