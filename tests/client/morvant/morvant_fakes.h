/*
 * Provides the two sides that the morvant tests script: a supervisor API that answers from
 * functions set by the test, and a desktop host that registers itself on the method channel while
 * it lives. Both record their calls, so a test sets the answers, runs the code and then reads the
 * lists. Small builders make the statuses, failures and refusals that such answers consist of.
 */
#pragma once

#include "client/account/await_task.h"
#include "kit/clock.h"
#include "kit/method_channel.h"
#include "services/morvant/morvant_channel.h"
#include "services/morvant/morvant_client.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <vector>

/// A supervisor scripted by the test: each status call runs `statusReply` (which may throw), each
/// command answers from `commandReplies` (accepted when none is set). Answers at once.
class FakeMorvantApi final : public MorvantApi
{
public:
    explicit FakeMorvantApi(Clock &clock)
        : m_clock(clock)
    {}

    // Must be set before the first status call, since calling an empty std::function throws.
    std::function<MorvantStatus()> statusReply;
    // Keyed by the first word of the recorded command, so one "uninstall" entry answers both of
    // its forms.
    std::map<QString, std::function<MorvantCommandResult()>> commandReplies;
    std::vector<WallTime> statusTimes;
    QStringList commands;
    /// How long each command takes on the clock before it answers.
    std::chrono::milliseconds commandDelay{0};

    QCoro::Task<MorvantStatus> status() override
    {
        // Noted before the reply runs, so a call that ends in a throw is counted too.
        statusTimes.push_back(m_clock.now());
        co_return statusReply();
    }
    QCoro::Task<MorvantCommandResult> startEngine() override { return command(QStringLiteral("start")); }
    QCoro::Task<MorvantCommandResult> stopEngine() override { return command(QStringLiteral("stop")); }
    QCoro::Task<MorvantCommandResult> retrySetup() override { return command(QStringLiteral("retry")); }
    QCoro::Task<MorvantCommandResult> uninstall(bool removeLibraryData) override
    {
        return command(removeLibraryData ? QStringLiteral("uninstall true") : QStringLiteral("uninstall false"));
    }

private:
    // The name is taken by value because the coroutine may pause in the delay, when a reference to
    // the caller's string could already be dead.
    QCoro::Task<MorvantCommandResult> command(QString name)
    {
        // Recorded before the delay, so a test can see a command that has not been answered yet.
        commands.append(name);
        // Without a delay the clock is not involved, and the answer comes without anyone advancing
        // it.
        if (commandDelay.count() > 0)
            co_await m_clock.sleep(commandDelay);
        // Keeps the part before the first space: "uninstall true" looks up "uninstall", and
        // "start" stays as it is.
        const auto found = commandReplies.find(name.section(QLatin1Char(' '), 0, 0));
        if (found == commandReplies.end())
            co_return MorvantCommandResult{true, std::nullopt};
        co_return found->second();
    }

    // Held by reference, so the clock has to outlive the fake.
    Clock &m_clock;
};

/// Waits for `task` like `QCoro::waitFor`, which never returns when the task throws: the failure is
/// rethrown here instead.
template<class T>
T waitOrThrow(QCoro::Task<T> task)
{
    return awaitTask(std::move(task));
}

// Fields not set here keep their defaults. A failure class can be given with any phase, as nothing
// checks that the two fit.
inline MorvantStatus statusIn(MorvantPhase phase, std::optional<QString> failureClass = std::nullopt)
{
    MorvantStatus status;
    status.phase = phase;
    status.helperVersion = QStringLiteral("1.0.0");
    status.appVersion = QStringLiteral("1.0.0");
    status.engineVersion = QStringLiteral("1.0.0-standin");
    status.failureClass = std::move(failureClass);
    status.openAtLogin = true;
    return status;
}

// Returns the exception instead of throwing it, so a scripted reply writes "throw unreachable()".
inline MorvantException unreachable(const QString &why = QStringLiteral("Connection refused"))
{
    return MorvantException(MorvantErrorKind::Unreachable, QStringLiteral("GET /v1/status on 127.0.0.1:6788: ") + why);
}

inline MorvantCommandResult refusedWhile(const char *reason)
{
    return MorvantCommandResult{false, QString::fromLatin1(reason)};
}

/// The desktop host's end of the morvant channel while it lives: answers "openHelper" with
/// `openAnswer` and "lastLaunchError" with `launchError`, and records the calls.
class FakeMorvantHost
{
public:
    FakeMorvantHost()
    {
        // The channel object is a temporary. The handler stays registered under the channel's name
        // and end, which is how the destructor can remove it through another temporary.
        MethodChannel(kMorvantChannelName, ChannelEnd::Host)
            .setMethodCallHandler(
                [this](const QString &method, const QVariant &arguments) -> QCoro::Task<MethodResult> {
                    // Both lists grow on every call, even for an unknown method, so their indexes
                    // stay in step.
                    calls.append(method);
                    arguments_.push_back(arguments);
                    if (method == QLatin1String("openHelper")) {
                        // Runs before openAnswer is read, so the hook can still change the answer
                        // of this very call.
                        if (onOpen)
                            onOpen();
                        co_return openAnswer;
                    }
                    if (method == QLatin1String("lastLaunchError"))
                        co_return MethodResult::success(launchError);
                    // quitApp shares its answer with publishStatus, so a scripted error applies to
                    // both.
                    if (method == QLatin1String("publishStatus") || method == QLatin1String("quitApp"))
                        co_return publishAnswer;
                    co_return MethodResult::notImplemented();
                });
    }
    // The handler captures this, so it has to be removed before the object goes. For the same
    // reason the class cannot be copied.
    ~FakeMorvantHost() { MethodChannel(kMorvantChannelName, ChannelEnd::Host).setMethodCallHandler({}); }
    FakeMorvantHost(const FakeMorvantHost &) = delete;
    FakeMorvantHost &operator=(const FakeMorvantHost &) = delete;

    [[nodiscard]] int count(const QString &method) const { return static_cast<int>(calls.count(method)); }

    MethodResult openAnswer = MethodResult::success(true);
    MethodResult publishAnswer = MethodResult::success();
    // A default QVariant is null, which reports that there was no launch error.
    QVariant launchError;
    std::function<void()> onOpen;
    QStringList calls;
    std::vector<QVariant> arguments_;
};
