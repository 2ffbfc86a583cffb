#include "widgets/account/your_computers_section.h"

#include "state/account/account_hosts_store.h"

YourComputersSection::YourComputersSection(AccountHostsStore *accountHosts, QWidget *parent)
    : QWidget(parent)
    , m_accountHosts(accountHosts)
{
    setObjectName(QStringLiteral("waiting-room-your-computers"));
    setFixedSize(0, 0);
    setVisible(false);
    if (accountHosts)
        connect(accountHosts, &AccountHostsStore::changed, this, &YourComputersSection::rebuild);
}

void YourComputersSection::setHosts(const std::vector<DiscoveredHost> &hosts)
{
    m_hosts = hosts;
    QSet<QString> carried;
    for (const DiscoveredHost &host : m_hosts)
        if (host.installId)
            carried.insert(*host.installId);
    m_offered.intersect(carried);
    rebuild();
}

void YourComputersSection::rebuild()
{
    // Nothing to draw on a computer: no host here runs on an account's phone.
    updateGeometry();
}
