#include "kit/method_channel.h"

#include <QHash>

#include <exception>

namespace {

QHash<QString, MethodHandler> &handlers()
{
    static QHash<QString, MethodHandler> map;
    return map;
}

} // namespace

void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    if (handler)
        handlers().insert(m_name, std::move(handler));
    else
        handlers().remove(m_name);
}

QCoro::Task<MethodResult> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    // Copy the handler: it may be replaced while the call is waiting.
    const MethodHandler handler = handlers().value(m_name);
    if (!handler)
        co_return MethodResult::noHandler();
    try {
        co_return co_await handler(method, arguments);
    } catch (const std::exception &e) {
        co_return MethodResult::error(QStringLiteral("handler_threw"), QString::fromUtf8(e.what()));
    } catch (...) {
        co_return MethodResult::error(QStringLiteral("handler_threw"), QStringLiteral("unknown exception"));
    }
}
