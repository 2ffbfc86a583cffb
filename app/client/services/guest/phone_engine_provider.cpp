/*
 * Keeps one collections store at a time answering that no set runs on this device, and mirrors
 * whether the account is signed in. The store can be replaced while the provider lives, so the
 * answer moves with it and is withdrawn at the end.
 */
#include "services/guest/phone_engine_provider.h"

#include "kit/log/app_log.h"
#include "state/account/account_store.h"
#include "state/packs/collections_store.h"
#include "state/packs/host_collections_provider.h"
#include "state/packs/host_collections_store.h"

PhoneEngineProvider::PhoneEngineProvider(AccountStore *account, HostCollectionsProvider *collections, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_collections(collections)
{
    if (account)
        connect(account, &AccountStore::changed, this, &PhoneEngineProvider::readAccount);
    else
        AppLog::w(QStringLiteral("phone_engine"), QStringLiteral("no account store above the phone engine; treating the session as signed out"));
    readAccount();
    if (collections) {
        connect(collections, &HostCollectionsProvider::storeChanged, this, [this] {
            HostCollectionsStore *store = m_collections ? m_collections->store() : nullptr;
            answerFor(store ? &store->collections() : nullptr);
        });
        // storeChanged reports only later changes, so the store that exists now is answered here.
        answerFor(collections->store() ? &collections->store()->collections() : nullptr);
    }
}

PhoneEngineProvider::~PhoneEngineProvider()
{
    answerFor(nullptr);
}

void PhoneEngineProvider::readAccount()
{
    m_signedIn = m_account && m_account->status() == AccountStatus::SignedIn;
}

void PhoneEngineProvider::answerFor(CollectionsStore *store)
{
    if (m_answered == store)
        return;
    // Takes the answer back from the previous store; the QPointer is null if that store is already
    // gone.
    if (m_answered)
        m_answered->setSetRunsHere({});
    m_answered = store;
    // No set ever plays on this device: the engine runs on a computer.
    if (store)
        store->setSetRunsHere([] { return false; });
}
