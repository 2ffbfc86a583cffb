#pragma once

#include "kit/secure_store.h"
#include "token_vault.h"

#include <memory>

/// The client's secure store for one service over the user's keychain (the Secret Service); one item
/// per entry name. The keychain's own failures are reported, never turned into "no such entry".
class KeychainSecureStore final : public SecureStore
{
public:
    KeychainSecureStore(std::shared_ptr<Keychain> keychain, QString service);

    QCoro::Task<Answer> read(QString name) override;
    QCoro::Task<Answer> write(QString name, QString value) override;
    QCoro::Task<Answer> remove(QString name) override;

private:
    std::shared_ptr<Keychain> m_keychain;
    QString m_service;
};
