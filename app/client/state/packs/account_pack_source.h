#pragma once

#include "state/library/demo_pack_token.h"
#include "state/packs/host_collections_provider.h"

class AccountStore;

/// The pack stores' view of the account store: the user id while signed in, and the access token
/// the pack service requests carry (none without a session). Follows the store's changes.
class AccountPackSource final : public PackAccountSource, private AccountAuthorizer
{
    Q_OBJECT
public:
    explicit AccountPackSource(AccountStore &store, QObject *parent = nullptr);

    [[nodiscard]] std::optional<QString> signedInUserId() const override;
    QCoro::Task<std::optional<QString>> accessToken() override;

private:
    QCoro::Task<QString> authorized(Action action) override;

    AccountStore &m_store;
    std::function<QCoro::Task<QString>()> m_token;
};
