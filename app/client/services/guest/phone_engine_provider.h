#pragma once

#include <QObject>
#include <QPointer>

class AccountStore;
class CollectionsStore;
class HostCollectionsProvider;

/// Stands where a phone would run its own engine. This build never does: the provider follows the
/// account (signed in or not changes nothing here) and tells the account's pack store, while it
/// lives, that no set is playing on this device. It shows nothing.
class PhoneEngineProvider : public QObject
{
    Q_OBJECT
public:
    /// Without an account store it warns once and counts as signed out.
    PhoneEngineProvider(AccountStore *account, HostCollectionsProvider *collections, QObject *parent = nullptr);
    ~PhoneEngineProvider() override;

    [[nodiscard]] bool signedIn() const { return m_signedIn; }

private:
    void readAccount();
    void answerFor(CollectionsStore *store);

    QPointer<AccountStore> m_account;
    QPointer<HostCollectionsProvider> m_collections;
    QPointer<CollectionsStore> m_answered;
    bool m_signedIn = false;
};
