/*
 * Reads, writes and deletes the refresh token by sending each operation over one method channel.
 * The three operations share call, which returns only a successful answer and throws for the other
 * outcomes, so they need no error handling of their own. No token is kept here: each read asks the
 * native side again.
 */
#include "services/account/channel_token_vault.h"

#include <QVariantMap>

ChannelTokenVault::ChannelTokenVault(QString name)
    : m_name(std::move(name))
    , m_channel(kChannel)
{}

QCoro::Task<MethodResult> ChannelTokenVault::call(QString method, QVariant arguments)
{
    MethodResult result = co_await m_channel.invokeMethod(method, std::move(arguments));
    switch (result.kind) {
    case MethodResult::Kind::Success:
        co_return result;
    case MethodResult::Kind::Error:
        // Only this exact code sets the flag; other codes still show in the message.
        throw TokenVaultError(method, result.code + QStringLiteral(": ") + result.message,
                              result.code == u"vault_unrecoverable");
    case MethodResult::Kind::NoHandler:
        throw TokenVaultError(method, QStringLiteral("no native vault in this build: no handler on ") + kChannel);
    case MethodResult::Kind::NotImplemented:
        break;
    }
    // Not one of the native side's answers: passed on as it is.
    throw std::runtime_error("token vault does not implement " + method.toStdString());
}

QCoro::Task<std::optional<QString>> ChannelTokenVault::read()
{
    const MethodResult result = co_await call(QStringLiteral("read"));
    // A success without a value means that no token is stored, which is not an error.
    if (!result.value.isValid() || result.value.isNull())
        co_return std::nullopt;
    co_return result.value.toString();
}

QCoro::Task<> ChannelTokenVault::write(QString token)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("token"), token);
    co_await call(QStringLiteral("write"), arguments);
}

QCoro::Task<> ChannelTokenVault::remove()
{
    co_await call(QStringLiteral("delete"));
}

std::unique_ptr<RefreshTokenVault> defaultRefreshTokenVault()
{
    return std::make_unique<ChannelTokenVault>();
}
