#pragma once

#include "kit/log/first_contact_telemetry.h"
#include "models/guest/arrival_role.h"
#include "models/guest/device_approval.h"

#include <QObject>

#include <chrono>
#include <optional>

class Clock;
class Preferences;

/// Where first-contact stages go (the diagnostics' telemetry once it exists).
class FirstContactRecorder
{
public:
    virtual ~FirstContactRecorder() = default;
    virtual void record(FirstContactStage stage, std::optional<ArrivalRole> role = std::nullopt) = 0;
};

/// How this device will be used, whether that question is settled, and another computer's sign-in
/// waiting for this device's approval; kept in the preferences. App lifetime; UI thread.
class ArrivalStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString kRoleKey = QStringLiteral("tavolune_arrival_role");
    static inline const QString kResolvedKey = QStringLiteral("tavolune_arrival_resolved");
    static inline const QString kPendingApprovalKey = QStringLiteral("tavolune_arrival_pending_approval");
    /// A pending approval older than this is dropped.
    static constexpr std::chrono::seconds kApprovalLifetime{600};

    ArrivalStore(Preferences &preferences, Clock &clock, FirstContactRecorder *recorder = nullptr,
                 QObject *parent = nullptr);

    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] std::optional<ArrivalRole> role() const { return m_role; }
    [[nodiscard]] bool resolved() const { return m_resolved; }
    [[nodiscard]] const std::optional<DeviceApproval> &pendingApproval() const { return m_pendingApproval; }

    void load();
    void choose(ArrivalRole role);
    void startOver();
    void markResolved();
    void clearPendingApproval(const DeviceApproval &approval);

signals:
    void changed();

private:
    [[nodiscard]] std::optional<DeviceApproval> readPendingApproval();

    Preferences &m_preferences;
    Clock &m_clock;
    FirstContactRecorder *m_recorder;
    bool m_loaded = false;
    std::optional<ArrivalRole> m_role;
    bool m_resolved = false;
    std::optional<DeviceApproval> m_pendingApproval;
};
