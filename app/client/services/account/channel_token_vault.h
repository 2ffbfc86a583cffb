#pragma once

#include "kit/method_channel.h"
#include "models/account/refresh_token_vault.h"

#include <memory>

/// The desktop host's vault, reached over its method channel "com.tavolune.app/token_vault".
class ChannelTokenVault final : public RefreshTokenVault
{
public:
    explicit ChannelTokenVault(QString name = QStringLiteral("keychain"));

    [[nodiscard]] QString name() const override { return m_name; }
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(QString token) override;
    QCoro::Task<> remove() override;

    static inline const QString kChannel = QStringLiteral("com.tavolune.app/token_vault");

private:
    QCoro::Task<MethodResult> call(QString method, QVariant arguments = {});

    QString m_name;
    MethodChannel m_channel;
};

/// The vault the account store uses, named "keychain".
[[nodiscard]] std::unique_ptr<RefreshTokenVault> defaultRefreshTokenVault();
