#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <optional>

class Clock;
class Preferences;

enum class FirstContactStage { FirstOpen, Role, WaitingRoom, ShareTapped };
enum class FirstContactRole { Host, Join, Remote, Waiting };

/// "first_open", "role", "waiting_room", "share_tapped".
[[nodiscard]] QString firstContactStageWireName(FirstContactStage stage);
/// "host", "join", "remote", "waiting".
[[nodiscard]] QString firstContactRoleName(FirstContactRole role);
/// The flag preference set once a stage was recorded on this device.
[[nodiscard]] QString firstContactMarkerKey(FirstContactStage stage);

/// Writes each first step of a new user once per device as an "action" line, with a preference
/// marker per stage. Records run one after another in the order they were made. UI thread.
class FirstContactTelemetry : public QObject
{
    Q_OBJECT
public:
    FirstContactTelemetry(Preferences &preferences, const Clock &clock, QObject *parent = nullptr);

    /// Queues the stage and returns at once. A role with another stage than `Role`, or `Role` without
    /// one, fails with std::invalid_argument "Only the role stage requires a role" and queues nothing.
    void record(FirstContactStage stage, std::optional<FirstContactRole> role = std::nullopt);
    /// Records queued and not yet run.
    [[nodiscard]] std::size_t pending() const { return m_queue.size(); }

signals:
    void settled();

private:
    void drain();
    void runOne(FirstContactStage stage, std::optional<FirstContactRole> role);

    Preferences &m_preferences;
    const Clock &m_clock;
    std::deque<std::pair<FirstContactStage, std::optional<FirstContactRole>>> m_queue;
    bool m_draining = false;
};
