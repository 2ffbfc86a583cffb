#pragma once

#include "models/library/processing_posture.h"
#include "state/host_scope.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

/// The link's two posture requests; a write carries only the levers given, in the wire's order.
struct PostureCalls
{
    struct Levers
    {
        std::optional<bool> pinMainOnly = std::nullopt;
        std::optional<bool> idleProcessingEnabled = std::nullopt;
        std::optional<bool> processAllAsap = std::nullopt;
    };
    std::function<QCoro::Task<json::object>()> read;
    std::function<QCoro::Task<json::object>(Levers levers)> write;
};

/// The host's processing posture, read strictly and written one lever at a time; a write is
/// confirmed by a fresh read. The last good posture stays when a read fails. App lifetime; UI thread.
class ProcessingPostureStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    ProcessingPostureStore(HostScope &hostScope, PostureCalls calls, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<ProcessingPosture> &posture() const { return m_posture; }
    [[nodiscard]] const std::optional<QString> &failure() const { return m_failure; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] std::int64_t generation() const { return m_generation; }

    QCoro::Task<> refresh();
    /// Each answers whether the write went through and the read after it succeeded.
    QCoro::Task<bool> setPinMainOnly(bool value);
    QCoro::Task<bool> setIdleProcessingEnabled(bool value);
    QCoro::Task<bool> setProcessAllAsap(bool value);
    void resetForNewHost() override;

signals:
    void changed();

private:
    QCoro::Task<bool> write(PostureCalls::Levers levers);

    HostScope &m_hostScope;
    PostureCalls m_calls;
    std::optional<ProcessingPosture> m_posture;
    std::optional<QString> m_failure;
    bool m_busy = false;
    std::int64_t m_generation = 0;
};
