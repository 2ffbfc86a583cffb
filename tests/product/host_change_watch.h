#pragma once

// What the host scope of the assembled program does while the client moves from one host to another.

#include "product_rig.h"

#include "state/host_scope.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_status_store.h"

#include <cstdint>

/// Watches the scope from the moment the first host's state is in: how often it cleared, and whether
/// a store still held that host's state when it did.
class HostChangeWatch
{
public:
    explicit HostChangeWatch(const ProductRig &rig)
        : m_stores(rig.stores())
        , m_scope(*rig.client().hostScope())
    {}

    /// Waits for the current host's mix status and playlists; false after the limit.
    [[nodiscard]] bool hostStateArrived() const
    {
        return waitUntil([this] { return m_stores.mixStatus->hasStatus() && playlistsLoaded(); },
                         ProductRig::kLimitMs);
    }

    /// From now on: counts the clears and what the stores held at each.
    void start()
    {
        m_epoch = m_scope.epoch();
        m_arrivals = m_scope.arrivals();
        QObject::connect(&m_scope, &HostScope::epochChanged, &m_listening, [this] {
            ++m_clears;
            m_heldOldState = m_heldOldState || m_stores.mixStatus->hasStatus() || playlistsLoaded();
        });
    }

    [[nodiscard]] int clears() const { return m_clears; }
    [[nodiscard]] bool heldOldState() const { return m_heldOldState; }
    [[nodiscard]] bool epochRose() const { return m_scope.epoch() > m_epoch; }
    /// Waits until the next host's answer is counted; false after the limit.
    [[nodiscard]] bool arrivalCounted() const
    {
        return waitUntil([this] { return m_scope.arrivals() > m_arrivals; }, ProductRig::kLimitMs);
    }

private:
    [[nodiscard]] bool playlistsLoaded() const { return !m_stores.playlists->playlists().isEmpty(); }

    AppStores m_stores;
    HostScope &m_scope;
    std::int64_t m_epoch = 0;
    std::int64_t m_arrivals = 0;
    int m_clears = 0;
    bool m_heldOldState = false;
    QObject m_listening; // the watch's connections end with it
};
