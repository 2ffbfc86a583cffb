/*
 * Keeps one handler table per channel end, keyed by channel name, and routes each call to the
 * opposite end's table. A handler belongs to the name and end, not to the MethodChannel object
 * that set it, and stays installed after that object is gone.
 */
#include "kit/method_channel.h"

#include <QHash>

#include <exception>

namespace {

QHash<QString, MethodHandler> &handlers(ChannelEnd end)
{
    static QHash<QString, MethodHandler> client;
    static QHash<QString, MethodHandler> host;
    return end == ChannelEnd::Client ? client : host;
}

ChannelEnd otherEnd(ChannelEnd end)
{
    return end == ChannelEnd::Client ? ChannelEnd::Host : ChannelEnd::Client;
}

} // namespace

void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    if (handler)
        handlers(m_end).insert(m_name, std::move(handler));
    else
        handlers(m_end).remove(m_name);
}

QCoro::Task<MethodResult> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    // Copy the handler: it may be replaced while the call is waiting.
    const MethodHandler handler = handlers(otherEnd(m_end)).value(m_name);
    if (!handler)
        co_return MethodResult::noHandler();
    try {
        // Awaited inside the try, because an exception thrown after the handler has suspended only
        // surfaces at this co_await.
        co_return co_await handler(method, arguments);
    } catch (const std::exception &e) {
        co_return MethodResult::error(QStringLiteral("handler_threw"), QString::fromUtf8(e.what()));
    } catch (...) {
        co_return MethodResult::error(QStringLiteral("handler_threw"), QStringLiteral("unknown exception"));
    }
}
