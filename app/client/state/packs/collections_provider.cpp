#include "state/packs/collections_provider.h"

#include "state/packs/host_collections_provider.h"

CollectionsProvider::CollectionsProvider(PackAccountSource *accounts, QObject *parent)
    : QObject(parent)
{
    if (accounts)
        connect(accounts, &PackAccountSource::changed, this, &CollectionsProvider::synchronise, Qt::QueuedConnection);
    synchronise();
}

CollectionsProvider::~CollectionsProvider()
{
    m_status.dispose();
}

void CollectionsProvider::synchronise()
{
    // No account may have a store of its own on this platform: always withdraw.
    ++m_generation;
}
