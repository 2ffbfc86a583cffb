#pragma once

#include <QString>

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/// One "acs_degraded" push: the state of one song-selection context.
struct AcsWindowState
{
    QString context; ///< never empty: "(unnamed window)" when the push had none
    bool degraded = false;
    std::optional<QString> cause; ///< e.g. "zero_residents"
    std::optional<QString> window;
    std::optional<bool> seeded;
    std::optional<std::int64_t> poolSize;
    std::optional<std::int64_t> windowTarget;
    std::optional<bool> poolExhausted;

    /// Absent when `degraded` is not a bool (the link drops and counts such a push).
    [[nodiscard]] static std::optional<AcsWindowState> fromPush(const boost::json::object &push);
    [[nodiscard]] QString toString() const;
    bool operator==(const AcsWindowState &) const = default;
};

/// Every context that is degraded now, in the order they first became degraded. The link's holder
/// notifies on every applied push, even one that changes nothing.
class AcsWindowReport
{
public:
    using Entry = std::pair<QString, AcsWindowState>;

    [[nodiscard]] const std::vector<Entry> &states() const { return m_states; }
    [[nodiscard]] const AcsWindowState *find(const QString &context) const;
    [[nodiscard]] bool isEmpty() const { return m_states.empty(); }

    /// A degraded state replaces its context's entry (or joins at the end); any other state
    /// removes its context.
    [[nodiscard]] AcsWindowReport applied(const AcsWindowState &state) const;
    /// The first degraded state whose pool is exhausted and that is not known to be unseeded.
    [[nodiscard]] std::optional<AcsWindowState> exhausted() const;
    /// The first degraded state with cause "zero_residents" that is not known to be unseeded.
    [[nodiscard]] std::optional<AcsWindowState> unwindowed() const;

private:
    std::vector<Entry> m_states;
};
