#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

/// An error nothing else caught. `kind` is "zone_error" (escaped a task, slot or guarded call),
/// "widget_error" (escaped an event handler) or "platform_error" (a fatal Qt message or terminate).
struct FatalReport
{
    QString kind;
    QString message;
    QString stack;
};

/// Where uncaught errors go. Until a sink is set (the application log takes it over), reports are
/// printed to standard error. Never throws.
namespace FatalHandler {
using Sink = std::function<void(const FatalReport &)>;
/// Installs the sink and returns the previous one.
Sink setSink(Sink sink);
void report(const FatalReport &report) noexcept;
/// Reports the exception in flight (call inside a catch block).
void reportCurrentException(const QString &kind, const QString &where = {}) noexcept;
[[nodiscard]] QString describe(const std::exception_ptr &error);
} // namespace FatalHandler

/// Starts `task` and lets it run on its own; an exception escaping it goes to the fatal handler.
void fireAndForget(QCoro::Task<> task, QString what = {});

/// Runs `fn`, sending any exception to the fatal handler; for slot lambdas and callbacks.
template<class Fn>
void runGuarded(Fn &&fn, const char *where = nullptr) noexcept
{
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        FatalHandler::reportCurrentException(QStringLiteral("zone_error"),
                                             where ? QString::fromUtf8(where) : QString());
    }
}

/// Installs the process-wide handlers: std::terminate and fatal Qt messages become reports.
void installGlobalErrorHandlers();
