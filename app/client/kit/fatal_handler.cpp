/*
 * Funnels errors that nothing caught into one replaceable sink: exceptions escaping detached
 * tasks, fatal Qt messages and std::terminate all end in report(). The sink sits behind a mutex.
 * fireAndForget wraps its task in a coroutine that counts it while the frame lives and reports
 * whatever escapes. The noexcept reporters swallow their own failures and print a fixed line
 * instead.
 */
#include "kit/fatal_handler.h"
#include "kit/detached_tasks.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// A function-local static is built on first use, so a report made during static initialization
// still finds it ready.
std::mutex &sinkMutex()
{
    static std::mutex m;
    return m;
}

FatalHandler::Sink &sinkSlot()
{
    static FatalHandler::Sink sink;
    return sink;
}

QtMessageHandler g_previousMessageHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt ends the process after a fatal message has been handled, so the report has to go out
    // before the message is passed on.
    if (type == QtFatalMsg)
        FatalHandler::report({QStringLiteral("platform_error"), message, {}});
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

std::atomic<int> g_runningDetached{0};

/// Counts a detached task for as long as its frame lives.
struct DetachedCount
{
    DetachedCount() { ++g_runningDetached; }
    ~DetachedCount() { --g_runningDetached; }
    DetachedCount(const DetachedCount &) = delete;
    DetachedCount &operator=(const DetachedCount &) = delete;
};

// Both parameters are taken by value so that they live in the coroutine frame; references would
// dangle once fireAndForget returns.
QCoro::Task<> guardTask(QCoro::Task<> task, QString what)
{
    const DetachedCount counted;
    try {
        co_await std::move(task);
    } catch (...) {
        FatalHandler::reportCurrentException(QStringLiteral("zone_error"), what);
    }
}

} // namespace

FatalHandler::Sink FatalHandler::setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    return std::exchange(sinkSlot(), std::move(sink));
}

void FatalHandler::report(const FatalReport &report) noexcept
{
    try {
        // The sink is copied under the lock but called outside it: a sink that itself calls
        // report() or setSink() would otherwise deadlock on the non-recursive mutex.
        Sink sink;
        {
            std::lock_guard lock(sinkMutex());
            sink = sinkSlot();
        }
        if (sink) {
            sink(report);
            return;
        }
        std::fprintf(stderr, "fatal (%s): %s\n", qPrintable(report.kind), qPrintable(report.message));
    } catch (...) {
        std::fputs("fatal: the fatal handler itself failed\n", stderr);
    }
}

QString FatalHandler::describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void FatalHandler::reportCurrentException(const QString &kind, const QString &where) noexcept
{
    try {
        QString message = describe(std::current_exception());
        if (!where.isEmpty())
            message = where + QStringLiteral(": ") + message;
        report({kind, message, {}});
    } catch (...) {
        std::fputs("fatal: could not describe an uncaught exception\n", stderr);
    }
}

void fireAndForget(QCoro::Task<> task, QString what)
{
    // The wrapper owns the task; QCoro keeps a running coroutine alive after its Task is dropped.
    [[maybe_unused]] auto running = guardTask(std::move(task), std::move(what));
}

int runningDetachedTasks()
{
    return g_runningDetached.load();
}

void installGlobalErrorHandlers()
{
    static std::once_flag once;
    // Runs once only: a second installation would record messageHandler as its own predecessor,
    // and each message would then recurse without end.
    std::call_once(once, [] {
        g_previousMessageHandler = qInstallMessageHandler(messageHandler);
        std::set_terminate([] {
            // This text stays when terminate is called with no exception in flight.
            QString message = QStringLiteral("terminate called");
            if (auto error = std::current_exception())
                message = FatalHandler::describe(error);
            FatalHandler::report({QStringLiteral("platform_error"), message, {}});
            std::abort();
        });
    });
}
