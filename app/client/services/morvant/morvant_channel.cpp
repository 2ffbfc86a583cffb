/*
 * Carries requests to the desktop host over one named method channel and translates the kinds of
 * result into what each caller expects. Opening the supervisor throws a typed exception, asking
 * for the launch error folds failures into the returned text, and the Dock calls share a helper
 * that throws a plain runtime error. Nothing is kept between calls; a new channel object is made
 * for each.
 */
#include "services/morvant/morvant_channel.h"

#include "kit/method_channel.h"
#include "models/morvant_status.h"

#include <QVariantMap>

#include <stdexcept>

namespace {

const QString kNoChannel = QStringLiteral("this build has no native morvant channel");

QString errorText(const MethodResult &result)
{
    // An error with code "busy" and no message reads "busy: no reason given".
    return result.code + QStringLiteral(": ")
           + (result.message.isEmpty() ? QStringLiteral("no reason given") : result.message);
}

QString answerText(const QVariant &value)
{
    // Names a missing answer in the message, where plain conversion would leave an empty gap.
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

MethodChannel channel()
{
    return MethodChannel(kMorvantChannelName);
}

/// A call the host must take; anything else becomes an error with its text.
QCoro::Task<> require(QString method, QVariant arguments = {})
{
    // The temporary channel lives until the end of this full expression, so it outlasts the wait.
    const MethodResult result = co_await channel().invokeMethod(method, std::move(arguments));
    switch (result.kind) {
    case MethodResult::Kind::Success:
        co_return;
    case MethodResult::Kind::Error:
        throw std::runtime_error(errorText(result).toStdString());
    case MethodResult::Kind::NotImplemented:
        throw std::runtime_error((method + QStringLiteral(" is not implemented by the host")).toStdString());
    case MethodResult::Kind::NoHandler:
        throw std::runtime_error(kNoChannel.toStdString());
    }
}

} // namespace

QCoro::Task<> NativeMorvantLauncher::open() const
{
    const MethodResult result = co_await channel().invokeMethod(QStringLiteral("openHelper"));
    switch (result.kind) {
    case MethodResult::Kind::Success:
        // The type is tested before the value because a variant holding 1 or "yes" also converts
        // to true. An answer of 1 therefore fails with "openHelper answered 1, not true".
        if (result.value.typeId() == QMetaType::Bool && result.value.toBool())
            co_return;
        throw MorvantException(MorvantErrorKind::LaunchFailed, QStringLiteral("openHelper answered ")
                                                                   + answerText(result.value)
                                                                   + QStringLiteral(", not true"));
    case MethodResult::Kind::Error:
        throw MorvantException(MorvantErrorKind::LaunchFailed, errorText(result));
    case MethodResult::Kind::NotImplemented:
        throw MorvantException(MorvantErrorKind::LaunchFailed, QStringLiteral("openHelper is not implemented"));
    case MethodResult::Kind::NoHandler:
        throw MorvantException(MorvantErrorKind::LaunchFailed, kNoChannel);
    }
}

QCoro::Task<std::optional<QString>> NativeMorvantLauncher::lastLaunchError() const
{
    const MethodResult result = co_await channel().invokeMethod(QStringLiteral("lastLaunchError"));
    switch (result.kind) {
    case MethodResult::Kind::Success:
        // A null answer means that there is no launch error to report.
        if (!result.value.isValid() || result.value.isNull())
            co_return std::nullopt;
        co_return answerText(result.value);
    case MethodResult::Kind::Error:
        // A failure to ask is returned as text like a real launch error, so callers cannot tell
        // the two apart except by reading it.
        co_return errorText(result);
    case MethodResult::Kind::NotImplemented:
        co_return QStringLiteral("lastLaunchError is not implemented");
    case MethodResult::Kind::NoHandler:
        co_return kNoChannel;
    }
    // Reached only for a kind outside the cases above.
    co_return std::nullopt;
}

QCoro::Task<> MorvantDockPublisher::publish(bool canInvite, std::optional<QString> phase) const
{
    QVariantMap arguments;
    // The key is sent even without a phase, holding a null value, so the map has the same two keys
    // on each call.
    arguments.insert(QStringLiteral("phase"), phase ? QVariant(*phase) : QVariant());
    arguments.insert(QStringLiteral("can_invite"), canInvite);
    co_await require(QStringLiteral("publishStatus"), arguments);
}

QCoro::Task<> MorvantDockPublisher::quitApp() const
{
    co_await require(QStringLiteral("quitApp"));
}
