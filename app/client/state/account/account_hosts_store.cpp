/*
 * Keeps the account's host list and library sync in their switched-off state: it holds a
 * connection and a few flags but fetches nothing.
 */
#include "state/account/account_hosts_store.h"

#include "state/account/account_store.h"

AccountHostsStore::AccountHostsStore(AccountStore &account, QObject *parent)
    : QObject(parent)
{
    // Nothing to fetch while the feature is off; following the account keeps the place for it.
    m_following = connect(&account, &AccountStore::changed, this, [] {});
}

AccountHostsStore::~AccountHostsStore() = default;

void AccountHostsStore::dispose()
{
    m_disposed = true;
    disconnect(m_following);
    // Drops whatever is connected to this store's signals, so listeners hear nothing after
    // disposal.
    disconnect(this, nullptr, nullptr, nullptr);
}

json::object ContinuityChannel::features()
{
    json::object out;
    out["ACCOUNT_LIBRARY_SYNC"] = false;
    return out;
}

AccountSyncDriver::AccountSyncDriver(AccountStore &account)
    : m_account(account)
{}

void AccountSyncDriver::didChangeAppLifecycleState(AppLifecycleState state)
{
    // Inactive still counts as foreground; Hidden, Paused and Detached do not.
    m_foreground = state == AppLifecycleState::Resumed || state == AppLifecycleState::Inactive;
}
