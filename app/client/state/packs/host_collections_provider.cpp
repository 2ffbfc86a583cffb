/*
 * Holds at most one collections store, matched to the signed-in account. Synchronising drops a
 * store that no longer fits and starts an asynchronous build when none is held or under way.
 * Withdrawing raises a generation counter, which makes a build still in flight discard its result.
 * While a store is held, its changes are watched for a different set of playing packs, which
 * triggers a playlist reload.
 */
#include "state/packs/host_collections_provider.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/packs/collections_errors.h"

#include <QTimer>

HostCollectionsProvider::HostCollectionsProvider(PackAccountSource &accounts, Builder builder, QObject *parent)
    : QObject(parent)
    , m_accounts(&accounts)
    , m_builder(std::move(builder))
{
    // An account change during other work runs after it, as a queued call.
    connect(&accounts, &PackAccountSource::changed, this, &HostCollectionsProvider::synchronise, Qt::QueuedConnection);
}

HostCollectionsProvider::~HostCollectionsProvider()
{
    ++m_generation;
    if (m_store)
        m_store->dispose();
}

void HostCollectionsProvider::synchronise()
{
    const std::optional<QString> allowed = m_accounts ? m_accounts->signedInUserId() : std::nullopt;
    // Signing out withdraws even without a store, because a build may still be running and must
    // become stale.
    if (!allowed || (m_store && m_account != allowed))
        withdraw();
    if (allowed && !m_store && !m_building) {
        m_building = true;
        fireAndForget(build(*allowed), QStringLiteral("host collections provisioning"));
    }
}

QCoro::Task<> HostCollectionsProvider::build(QString account)
{
    // The provider can be destroyed while the builder is awaited, so no member may be touched
    // afterwards until this pointer is checked.
    QPointer self(this);
    const int generation = m_generation;
    std::unique_ptr<HostCollectionsStore> built;
    try {
        built = co_await m_builder(account);
    } catch (...) {
        // A failed build leaves the result null and falls through, so the building flag is cleared
        // and a later synchronise can try again.
        AppLog::e(QStringLiteral("collections"), QStringLiteral("host collections could not be provisioned"),
                  failureTypeName(std::current_exception()));
    }
    if (!self) {
        if (built)
            built->dispose();
        co_return;
    }
    const std::optional<QString> allowed = m_accounts ? m_accounts->signedInUserId() : std::nullopt;
    if (built && generation == m_generation && allowed == account) {
        m_store = std::move(built);
        m_account = account;
        m_lastPlayingPacks.reset();
        connect(m_store.get(), &HostCollectionsStore::changed, this, &HostCollectionsProvider::checkPlayingPacks);
        emit storeChanged();
        checkPlayingPacks();
    } else if (built) {
        built->dispose();
    }
    // After a withdrawal the flag may already belong to a newer build, so a stale one must leave
    // it alone.
    if (generation == m_generation)
        m_building = false;
}

void HostCollectionsProvider::withdraw()
{
    ++m_generation;
    m_building = false;
    if (!m_store)
        return;
    m_store->disconnect(this);
    m_lastPlayingPacks.reset();
    // Ownership is given up before the signal, so listeners already find no store while the old
    // object stays alive for the deferred disposal.
    HostCollectionsStore *old = m_store.release();
    m_account.reset();
    emit storeChanged();
    // After the current work: screens may still be reading it.
    QTimer::singleShot(0, old, [old] {
        old->dispose();
        old->deleteLater();
    });
}

void HostCollectionsProvider::checkPlayingPacks()
{
    if (!m_store)
        return;
    auto playing = m_store->playingPacks();
    if (!playing)
        return;
    // The first known set only becomes the baseline. An unknown set returned earlier and kept the
    // old baseline, so {a}, unknown, {a} reloads nothing, while {a} then {a, b} does.
    const auto previous = std::exchange(m_lastPlayingPacks, playing);
    if (!previous || *previous == *playing)
        return;
    if (withdrawPlayableCount)
        withdrawPlayableCount();
    if (reloadPlaylists)
        fireAndForget(reloadPlaylists(), QStringLiteral("playlists after a pack change"));
}

HostCollectionsStore *hostCollectionsOf(const HostCollectionsProvider *provider)
{
    return provider ? provider->store() : nullptr;
}
