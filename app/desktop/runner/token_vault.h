#pragma once

#include "kit/method_channel.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

inline const QString kTokenVaultChannel = QStringLiteral("com.tavolune.app/token_vault");
inline const QString kRefreshTokenService = QStringLiteral("com.tavolune.app.refresh-token");
inline const QString kRefreshTokenKey = QStringLiteral("refresh_token_v1");

/// The user's secret store, one item per service and key. A status is the store's error number:
/// 0 for success, `kItemNotFound` for a missing item.
class Keychain
{
public:
    static constexpr int kItemNotFound = 1;
    struct ReadAnswer
    {
        int status = 0;
        QByteArray data;
    };
    virtual ~Keychain() = default;
    virtual QCoro::Task<ReadAnswer> read(QString service, QString key) = 0;
    /// Adds the item or replaces its value.
    virtual QCoro::Task<int> write(QString service, QString key, QByteArray data) = 0;
    virtual QCoro::Task<int> remove(QString service, QString key) = 0;
};

/// The Secret Service over QtKeychain; its plain-text fallback stays off.
[[nodiscard]] std::unique_ptr<Keychain> makeSystemKeychain();

/// The refresh token's vault: "read", "write" {"token"} and "delete" over one item. No token or part
/// of one is ever logged or put into a message.
class TokenVault
{
public:
    explicit TokenVault(Keychain &keychain)
        : m_keychain(keychain)
    {}

    QCoro::Task<MethodResult> handle(QString method, QVariant arguments);
    /// Installs the host end's handler of the token vault channel; `vault` must outlive it.
    static void registerChannel(TokenVault &vault);

private:
    Keychain &m_keychain;
};
