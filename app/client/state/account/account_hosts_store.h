#pragma once

#include "kit/json.h"

#include <QMetaObject>
#include <QObject>

#include <vector>

class AccountStore;

enum class AccountHostsStatus { Off };

/// The list of the account's computers. Switched off: it follows the account store and stays off with
/// an empty list; it sends nothing.
class AccountHostsStore : public QObject
{
    Q_OBJECT
public:
    explicit AccountHostsStore(AccountStore &account, QObject *parent = nullptr);
    ~AccountHostsStore() override;

    [[nodiscard]] AccountHostsStatus status() const { return AccountHostsStatus::Off; }
    [[nodiscard]] const std::vector<QString> &hosts() const { return m_hosts; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    void dispose();

signals:
    void changed();

private:
    QMetaObject::Connection m_following;
    std::vector<QString> m_hosts;
    bool m_disposed = false;
};

/// The feature switches of account continuity.
struct ContinuityChannel
{
    [[nodiscard]] static json::object features();
};

/// The synchronisation of the account's library across devices. Switched off: it never starts a run.
class AccountSyncDriver
{
public:
    explicit AccountSyncDriver(AccountStore &account);

    enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };
    void didChangeAppLifecycleState(AppLifecycleState state);

    [[nodiscard]] bool started() const { return false; }
    [[nodiscard]] bool foreground() const { return m_foreground; }
    [[nodiscard]] bool busy() const { return false; }

private:
    AccountStore &m_account;
    bool m_foreground = true;
};
