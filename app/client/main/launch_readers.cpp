/*
 * Asks the launch channel for start-up values and turns failures, wrong types and blank text into
 * none. The text readers share readLaunchText, and applyLaunchHostIfPresent also saves the host it
 * reads.
 */
#include "main/launch_readers.h"

#include "kit/method_channel.h"
#include "main/connection_settings.h"

#include <QMetaType>

namespace {

QCoro::Task<std::optional<QString>> readLaunchText(QString method)
{
    const MethodResult result = co_await MethodChannel(kLaunchChannel).invokeMethod(method);
    // The type is checked first because QVariant would convert: a number 7 would otherwise pass as
    // the text "7".
    if (!result.isSuccess() || result.value.typeId() != QMetaType::QString)
        co_return std::nullopt;
    const QString text = result.value.toString().trimmed();
    if (text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

} // namespace

QCoro::Task<std::optional<QString>> readLaunchHost()
{
    return readLaunchText(QStringLiteral("getLaunchHost"));
}

QCoro::Task<std::optional<QString>> readLaunchJoinSecret()
{
    return readLaunchText(QStringLiteral("getLaunchJoinSecret"));
}

QCoro::Task<std::optional<bool>> readLaunchTipsEnabled()
{
    const MethodResult result
        = co_await MethodChannel(kLaunchChannel).invokeMethod(QStringLiteral("getLaunchTipsEnabled"));
    // A text such as "true" is not accepted, so none stays distinct from a real false.
    if (!result.isSuccess() || result.value.typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return result.value.toBool();
}

QCoro::Task<std::optional<QString>> applyLaunchHostIfPresent(Preferences &preferences)
{
    auto host = co_await readLaunchHost();
    // A failed save throws out of this task, so a host is answered only once it has been stored.
    if (host)
        co_await saveServerAddress(preferences, *host);
    co_return host;
}
