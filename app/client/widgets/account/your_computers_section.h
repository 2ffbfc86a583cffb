#pragma once

#include "services/guest/host_discovery.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <vector>

class AccountHostsStore;

/// The account's computers among the hosts the waiting room found. A computer always hosts its own
/// engine here, so the part offers none and takes no room; it still follows the account's hosts and
/// keeps its (empty) set of offered install ids to the hosts it was last given.
class YourComputersSection : public QWidget
{
    Q_OBJECT
public:
    explicit YourComputersSection(AccountHostsStore *accountHosts, QWidget *parent = nullptr);

    /// A new list of found hosts: ids no given host carries are dropped.
    void setHosts(const std::vector<DiscoveredHost> &hosts);
    [[nodiscard]] const QSet<QString> &offeredInstallIds() const { return m_offered; }

private:
    void rebuild();

    QPointer<AccountHostsStore> m_accountHosts;
    std::vector<DiscoveredHost> m_hosts;
    QSet<QString> m_offered;
};
