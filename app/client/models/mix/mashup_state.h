#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

/// A key of the engine's mashup snapshot holding a value of the wrong type.
class MashupWireError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Rating name to value; entries that are not numbers are left out.
struct MashupRatings
{
    std::map<QString, double> values;
    bool operator==(const MashupRatings &) const = default;
};

/// One candidate the planner weighed for a mashup reference.
struct MashupCandidateView
{
    QString clipId;
    int segmentIndex = 0;
    std::optional<MashupRatings> ratings;
    std::optional<double> baseRating;
    std::optional<double> rating;
    std::optional<double> ratingBoost;
    bool isSelected = false;
    bool isVetoed = false;
    QString runnerUpAnnotation;
    QString title;
    QStringList artists;
    bool operator==(const MashupCandidateView &) const = default;
};

struct CandidatesConsideredView
{
    std::optional<int> totalConsidered;
    std::vector<MashupCandidateView> candidates;
    bool operator==(const CandidatesConsideredView &) const = default;
};

/// One borrowed stem laid into the playing section.
struct MashupRefView
{
    QString clipId;
    QString stem;
    int shift = 0;
    double offsetInCompseg = 0;
    std::optional<CandidatesConsideredView> candidatesConsidered;
    QString title;
    QStringList artists;
    bool operator==(const MashupRefView &) const = default;
};

/// The engine's description of the playing section. Only its types are checked; nothing is kept.
struct CompSegView
{
    bool operator==(const CompSegView &) const = default;
};

/// What the engine is mashing right now.
struct MashupObservabilityState
{
    int compsegIndex = 0;
    std::optional<CompSegView> compseg;
    std::vector<MashupRefView> activeMashupRefs;

    /// Throws `MashupWireError` for a mistyped key of the section, a reference or a candidate.
    [[nodiscard]] static MashupObservabilityState fromEngineState(const json::object &state);
    /// Whether an engine state carries a snapshot at all.
    [[nodiscard]] static bool isCarriedBy(const json::object &state);

    bool operator==(const MashupObservabilityState &) const = default;
};

/// The transition between two main songs that the engine is playing now.
struct LiveTransition
{
    QString transitionId;
    std::optional<int> sourceCompseg;
    std::optional<int> targetCompseg;
    std::optional<QString> mashupType;

    /// None unless `transition_id` is a non-empty string; never throws.
    [[nodiscard]] static std::optional<LiveTransition> fromWire(const json::object &map);
    /// The `transition_id` of a start or completion push when it is a non-empty string.
    [[nodiscard]] static std::optional<QString> idFromWire(const json::object &map);
    /// "LiveTransition(<id>, <source>→<target>, <mashup type>)".
    [[nodiscard]] QString text() const;

    bool operator==(const LiveTransition &) const = default;
};

/// The engine state's `active_transition` value (null when the state has none).
struct ActiveTransitionRead
{
    /// Null or absent: no transition is playing.
    bool none = false;
    /// The transition playing; also absent for a value that is not a map or names no transition,
    /// which says nothing.
    std::optional<LiveTransition> transition;
};
[[nodiscard]] ActiveTransitionRead readActiveTransition(const json::value *value);
