#pragma once

#include "models/mix/mix_wire_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kLaneLine = "line";
inline constexpr std::string_view kLaneSection = "section";
inline constexpr std::string_view kLaneMain = "main";

/// The lane id itself when it is "line", "section" or "main"; otherwise an ArgumentError named
/// "laneId".
[[nodiscard]] std::string_view canonicalLaneId(std::string_view laneId);

/// A cue's state: `None` lets the lane's default apply (main vocals on, line and section off).
enum class CueState { None, Lit, Dim };

[[nodiscard]] const char *cueStateToWire(CueState state);
/// "CueState.none" and so on; for logs.
[[nodiscard]] std::string cueStateText(CueState state);
/// null (or a missing value) and "default" give None, "lit" Lit, "dim" Dim; anything else is the
/// format error "unknown cue state".
[[nodiscard]] MixWire<CueState> cueStateFromWire(const json::value *value);
/// The state a tap asks for; for None the lane must be canonical (ArgumentError otherwise).
[[nodiscard]] CueState cueStateNextOn(CueState state, std::string_view laneId);
/// Turns a view's on/chosen flags (or, without both, its effective cue word) into a state. With a
/// known lane default, an unchosen flag that contradicts the default is a format error.
[[nodiscard]] MixWire<CueState> cueStateFromView(const json::value *chosen, const json::value *effectiveCue,
                                                 std::optional<bool> laneDefault, const json::value *on);

/// What a cue acts on: a unit of the line or section lane, or the main part of a section.
/// Targets have no equality: compare their keys.
class CueTarget
{
public:
    /// ArgumentError named "lane" unless the lane is "line" or "section".
    [[nodiscard]] static CueTarget unit(std::string_view lane, std::string unitId);
    [[nodiscard]] static CueTarget mainPart(int compsegIndex, std::optional<std::string> compsegUid);
    [[nodiscard]] static std::string unitKey(std::string_view lane, std::string_view unitId);
    [[nodiscard]] static std::string mainKey(const std::optional<std::string> &compsegUid, int compsegIndex);
    /// The inverse of wireTarget; a pair it cannot read is the format error "unknown cue target".
    [[nodiscard]] static MixWire<CueTarget> fromWire(const json::value *lane, const json::value *target);

    [[nodiscard]] const std::string &lane() const { return m_lane; }
    [[nodiscard]] const std::optional<std::string> &target() const { return m_target; }
    [[nodiscard]] const std::optional<int> &compsegIndex() const { return m_compsegIndex; }
    [[nodiscard]] const std::optional<std::string> &compsegUid() const { return m_compsegUid; }
    [[nodiscard]] bool isMainPart() const { return !m_target.has_value(); }

    /// The identity of a cue everywhere in the client.
    [[nodiscard]] std::string key() const;
    /// The `target` value of a cue frame; a main part without its uid cannot be sent (StateError).
    [[nodiscard]] json::value wireTarget() const;

private:
    CueTarget() = default;
    std::string m_lane;
    std::optional<std::string> m_target;
    std::optional<int> m_compsegIndex;
    std::optional<std::string> m_compsegUid;
};

/// Which lines of a unit are off.
struct CueLinesOff
{
    std::set<int> lines;
    bool all = false;

    [[nodiscard]] bool offAt(std::optional<int> lineIndex) const;
    [[nodiscard]] std::string text() const;
    bool operator==(const CueLinesOff &) const = default;
};

struct CueLinesOffHash
{
    std::size_t operator()(const CueLinesOff &value) const;
};

/// How a cue block is drawn.
struct CueBlockState
{
    bool on = false;
    bool chosen = false;

    [[nodiscard]] static CueBlockState of(CueState state, bool laneDefaultOn);
    [[nodiscard]] std::string text() const;
    bool operator==(const CueBlockState &) const = default;
};

struct CueReplyLook
{
    CueTarget target;
    CueState state;
    CueLinesOff linesOff;

    [[nodiscard]] static MixWire<CueReplyLook> fromWire(const json::value &value);
};

/// The answer to "set_vocal_cue".
struct CueReply
{
    std::vector<CueReplyLook> looks;
    std::vector<CueTarget> dimmed;
    std::vector<CueTarget> pieces;

    /// A pieces lane other than "line" or "section" fails with Kind::Argument, which the link does
    /// not replace by the empty reply.
    [[nodiscard]] static MixWire<CueReply> fromReply(const json::object &reply);
};

/// The last cue the engine accepted; `seq` counts accepted cue replies from 1.
struct CueAcceptance
{
    std::int64_t seq = 0;
    CueTarget target;
    CueState state;
};

/// The "set_vocal_cue" frame; StateError for a main part without its uid.
[[nodiscard]] json::object setVocalCueFrame(const CueTarget &target, CueState state, std::int64_t gestureSeq,
                                            std::string_view requestId);
[[nodiscard]] json::object setCueModeFrame(bool enabled);
