#pragma once

#include "models/failure_cause.h"
#include "models/library/eligible_pool.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class MixStatusStore;

/// Explains the eligible pool: re-reads the mix status for the sheet, keeps why the last read failed
/// and builds the chain from the pool facts the mix status store holds. Holds no counts of its own.
/// App lifetime; UI thread.
class EligiblePoolStore : public QObject, public HostScopedStore, public link_neighbours::EligiblePoolStore
{
    Q_OBJECT
public:
    /// `readMixStatus` is the link's "get_mix_status" request, which applies the reply to the mix
    /// status store and fails with `PoolWireException` on a malformed `eligible` block.
    EligiblePoolStore(HostScope &hostScope, const MixStatusStore &mixStatus,
                      std::function<QCoro::Task<json::object>()> readMixStatus, FailureClassifier classify = {},
                      QObject *parent = nullptr);

    [[nodiscard]] const std::optional<QString> &failure() const { return m_failure; }
    [[nodiscard]] std::int64_t generation() const { return m_generation; }

    QCoro::Task<> refresh() override;
    /// The chain from the latest pool facts; the counts the caller does not know stay empty.
    [[nodiscard]] EligiblePoolChain chain(std::optional<int> catalogCount, std::optional<int> mixReadyCount) const;
    void resetForNewHost() override;

signals:
    void changed();

private:
    HostScope &m_hostScope;
    const MixStatusStore &m_mixStatus;
    std::function<QCoro::Task<json::object>()> m_readMixStatus;
    FailureClassifier m_classify;
    std::optional<QString> m_failure;
    std::int64_t m_generation = 0;
};
