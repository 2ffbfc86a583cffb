/*
 * Translates vocal cues between JSON and typed values, and works out what a cue state means for a
 * lane. A target is either a unit on the line or section lane, or a part on the main lane; its key
 * identifies it locally and its wire form goes into outgoing frames. Nested reply readers throw
 * MixWireFailure to leave from any depth, and the public reply readers catch it and return a
 * failure result. The default differs by lane: main is on, line and section are off.
 */
#include "models/mix/cue_state.h"

#include <boost/json/array.hpp>

#include <functional>
#include <limits>

namespace {

constexpr std::string_view kCanonicalLanes[] = {kLaneLine, kLaneSection, kLaneMain};

// A null member counts as absent.
const json::value *presentMember(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
}

bool isUnitLane(std::string_view lane)
{
    return lane == kLaneLine || lane == kLaneSection;
}

// Turns a returned failure into an exception, so lookFromWire can stop at once; the public readers
// turn it back into a result.
CueState cueStateOrThrow(MixWire<CueState> state)
{
    if (!state)
        throw MixWireFailure{state.error()};
    return *state;
}

CueTarget targetOrThrow(MixWire<CueTarget> target)
{
    if (!target)
        throw MixWireFailure{target.error()};
    return std::move(target).value();
}

// Rethrows a bad lane as MixWireFailure, the one type the reply readers catch; a plain
// ArgumentError would escape them.
CueTarget unitFromWire(std::string_view lane, std::string unitId)
{
    try {
        return CueTarget::unit(lane, std::move(unitId));
    } catch (const ArgumentError &e) {
        throw MixWireFailure{{MixWireError::Kind::Argument, e.what(), e.invalidValue()}};
    }
}

CueReplyLook lookFromWire(const json::value &value)
{
    const auto *obj = value.if_object();
    if (!obj)
        throwMixFormat("looks entry is not a map", wireValueText(&value));
    auto target = targetOrThrow(CueTarget::fromWire(obj->if_contains("lane"), obj->if_contains("target")));
    // Main is the lane that plays unless told otherwise, so its default is on.
    const bool laneDefault = target.lane() == kLaneMain;
    // No effective cue is passed, so an entry with neither on nor chosen reads as None.
    const CueState state = cueStateOrThrow(
        cueStateFromView(obj->if_contains("chosen"), nullptr, laneDefault, obj->if_contains("on")));
    const auto *linesOff = jsonArray(*obj, "lines_off");
    const auto allOff = jsonBool(*obj, "all_lines_off");
    // Both members are required, even when no line is off: an empty list and false must be sent,
    // not left out.
    if (!linesOff || !allOff)
        throwMixFormat("looks entry needs lines_off and all_lines_off", wireValueText(&value));
    CueLinesOff off;
    off.all = *allOff;
    for (const auto &entry : *linesOff) {
        const auto index = jsonAsInt(entry);
        // Checked before the cast below, which would otherwise change an index that does not fit
        // an int.
        if (!index || *index < std::numeric_limits<int>::min() || *index > std::numeric_limits<int>::max())
            throwMixFormat("lines_off entry is not a line index", wireValueText(&entry));
        off.lines.insert(static_cast<int>(*index));
    }
    return CueReplyLook{std::move(target), state, std::move(off)};
}

} // namespace

// Returns the matching constant rather than the argument, so the view stays valid after the
// caller's text is gone.
std::string_view canonicalLaneId(std::string_view laneId)
{
    for (auto lane : kCanonicalLanes) {
        if (lane == laneId)
            return lane;
    }
    throw ArgumentError("laneId", "unknown lane — expected one of line, section, main", std::string(laneId));
}

const char *cueStateToWire(CueState state)
{
    switch (state) {
    case CueState::None:
        return "default";
    case CueState::Lit:
        return "lit";
    case CueState::Dim:
        return "dim";
    }
    return "default";
}

std::string cueStateText(CueState state)
{
    switch (state) {
    case CueState::None:
        return "CueState.none";
    case CueState::Lit:
        return "CueState.lit";
    case CueState::Dim:
        return "CueState.dim";
    }
    return "CueState.none";
}

// An absent or null value means None, but an unknown word or another type is a failure, so a
// misspelt state is not taken for the default.
MixWire<CueState> cueStateFromWire(const json::value *value)
{
    if (!value || value->is_null())
        return CueState::None;
    if (value->is_string()) {
        const auto &word = value->get_string();
        if (word == "default")
            return CueState::None;
        if (word == "lit")
            return CueState::Lit;
        if (word == "dim")
            return CueState::Dim;
    }
    return MixWire<CueState>::failure({MixWireError::Kind::Format, "unknown cue state", wireValueText(value)});
}

// Gives the state that flips what is heard. Lit and Dim swap; None moves to the opposite of the
// lane's default, Dim for main and Lit for line or section. The result is never None, and an
// unknown lane throws only when starting from None.
CueState cueStateNextOn(CueState state, std::string_view laneId)
{
    switch (state) {
    case CueState::Dim:
        return CueState::Lit;
    case CueState::Lit:
        return CueState::Dim;
    case CueState::None:
        break;
    }
    return canonicalLaneId(laneId) == kLaneMain ? CueState::Dim : CueState::Lit;
}

// Combines on and chosen into one state, falling back to the effective cue when both are absent. A
// chosen block is Lit or Dim by its on value. One that is not chosen must agree with the lane
// default when that is known: on with a default of on gives None, while on with a default of off
// is a failure.
MixWire<CueState> cueStateFromView(const json::value *chosen, const json::value *effectiveCue,
                                   std::optional<bool> laneDefault, const json::value *on)
{
    const bool onAbsent = !on || on->is_null();
    const bool chosenAbsent = !chosen || chosen->is_null();
    if (onAbsent && chosenAbsent)
        return cueStateFromWire(effectiveCue);
    // Every line of a view passes here: the failure's text is written only when there is one.
    const auto source = [&] { return wireValueText(on) + "/" + wireValueText(chosen); };
    // One without the other is refused, since on alone cannot tell a user's choice from the
    // default.
    if (onAbsent || chosenAbsent || !on->is_bool() || !chosen->is_bool())
        return MixWire<CueState>::failure({MixWireError::Kind::Format, "on and chosen must be booleans", source()});
    const bool isOn = on->get_bool();
    if (chosen->get_bool())
        return isOn ? CueState::Lit : CueState::Dim;
    if (!laneDefault || *laneDefault == isOn)
        return CueState::None;
    std::string message = "a ";
    message += *laneDefault ? "Main vocals" : "Line or Section";
    message += " block is ";
    message += *laneDefault ? "on" : "off";
    message += " by default";
    return MixWire<CueState>::failure({MixWireError::Kind::Format, std::move(message), source()});
}

// Only the line and section lanes have units; any other lane throws ArgumentError. Setting
// m_target is what marks the target as a unit for key and wireTarget.
CueTarget CueTarget::unit(std::string_view lane, std::string unitId)
{
    if (!isUnitLane(lane))
        throw ArgumentError("lane", "expected line or section", std::string(lane));
    CueTarget t;
    t.m_lane = std::string(lane);
    t.m_target = std::move(unitId);
    return t;
}

// Leaves m_target unset, which marks the target as a main part. The uid may be none here, but
// wireTarget needs it.
CueTarget CueTarget::mainPart(int compsegIndex, std::optional<std::string> compsegUid)
{
    CueTarget t;
    t.m_lane = std::string(kLaneMain);
    t.m_compsegIndex = compsegIndex;
    t.m_compsegUid = std::move(compsegUid);
    return t;
}

// The 5 reserved is the length of "|seg:". Lane "line" with unit "u7" gives "line|seg:u7".
std::string CueTarget::unitKey(std::string_view lane, std::string_view unitId)
{
    std::string key;
    key.reserve(lane.size() + 5 + unitId.size());
    key.append(lane);
    key.append("|seg:");
    key.append(unitId);
    return key;
}

// The uid takes precedence over the index. The two prefixes keep them apart: uid "3" gives
// "main|cs:3", index 3 gives "main|ix:3".
std::string CueTarget::mainKey(const std::optional<std::string> &compsegUid, int compsegIndex)
{
    if (compsegUid)
        return "main|cs:" + *compsegUid;
    return "main|ix:" + std::to_string(compsegIndex);
}

std::string CueTarget::key() const
{
    if (m_target)
        return unitKey(m_lane, *m_target);
    return mainKey(m_compsegUid, m_compsegIndex.value_or(0));
}

json::value CueTarget::wireTarget() const
{
    if (m_target)
        return json::value(*m_target);
    // The index alone is enough for a key but not for sending, so a main target without a uid
    // throws StateError here.
    if (!m_compsegUid)
        throw StateError("a Main vocals cue target needs the compseg uid");
    json::object obj;
    obj["compseg_index"] = m_compsegIndex.value_or(0);
    obj["part"] = "main";
    obj["compseg_uid"] = *m_compsegUid;
    return obj;
}

// Accepts two shapes: the main lane with an object holding a numeric compseg_index, or a line or
// section lane with a string id. Mixed pairs, such as main with a string, are failures. A missing
// compseg_uid is tolerated, which leaves a target that has a key but cannot be sent.
MixWire<CueTarget> CueTarget::fromWire(const json::value *lane, const json::value *target)
{
    const bool laneIsString = lane && lane->is_string();
    const std::string_view laneText = laneIsString ? std::string_view(lane->get_string()) : std::string_view();
    if (laneIsString && laneText == kLaneMain && target && target->is_object()) {
        const auto &map = target->get_object();
        if (const auto index = jsonNumber(map, "compseg_index")) {
            std::optional<std::string> uid;
            if (const auto s = jsonString(map, "compseg_uid"))
                uid = std::string(*s);
            return mainPart(truncateToInt(*index), std::move(uid));
        }
    }
    if (laneIsString && isUnitLane(laneText) && target && target->is_string())
        return unit(laneText, std::string(target->get_string()));
    return MixWire<CueTarget>::failure(
        {MixWireError::Kind::Format, "unknown cue target", wireValueText(lane) + "/" + wireValueText(target)});
}

bool CueLinesOff::offAt(std::optional<int> lineIndex) const
{
    // all outranks the list and applies even when the line index is unknown; without it, an
    // unknown index counts as not off.
    if (all)
        return true;
    if (!lineIndex)
        return false;
    return lines.count(*lineIndex) > 0;
}

std::string CueLinesOff::text() const
{
    std::string out = "CueLinesOff({";
    bool first = true;
    for (int line : lines) {
        if (!first)
            out += ", ";
        first = false;
        out += std::to_string(line);
    }
    out += "}, all: ";
    out += all ? "true" : "false";
    out += ")";
    return out;
}

// Adding one product per line makes the sum independent of the order of iteration; an empty set
// contributes 0 before all is mixed in.
std::size_t CueLinesOffHash::operator()(const CueLinesOff &value) const
{
    std::size_t set = 0;
    for (int line : value.lines)
        set += std::hash<int>{}(line)*0x9e3779b97f4a7c15ULL; // order-independent
    return set ^ (std::hash<bool>{}(value.all) + 0x7f4a7c15ULL + (set << 6) + (set >> 2));
}

// Dim and Lit fix the on value and count as chosen. None takes the lane's default and is not
// chosen, so it gives on for main and off for the others when the caller passes those defaults.
CueBlockState CueBlockState::of(CueState state, bool laneDefaultOn)
{
    switch (state) {
    case CueState::Dim:
        return {false, true};
    case CueState::Lit:
        return {true, true};
    case CueState::None:
        break;
    }
    return {laneDefaultOn, false};
}

std::string CueBlockState::text() const
{
    return std::string("CueBlockState(on: ") + (on ? "true" : "false") + ", chosen: " + (chosen ? "true" : "false")
           + ")";
}

MixWire<CueReplyLook> CueReplyLook::fromWire(const json::value &value)
{
    try {
        return lookFromWire(value);
    } catch (const MixWireFailure &f) {
        return MixWire<CueReplyLook>::failure(f.error);
    }
}

// All or nothing: one bad entry in any of the three lists fails the whole reply, and entries read
// before it are dropped. An absent or null list is left empty.
MixWire<CueReply> CueReply::fromReply(const json::object &reply)
{
    try {
        CueReply out;
        if (const auto *pieces = presentMember(reply, "pieces")) {
            if (!pieces->is_array())
                throwMixFormat("pieces is not a list", wireValueText(pieces));
            const auto *lane = reply.if_contains("lane");
            for (const auto &entry : pieces->get_array()) {
                // The reply has one lane for all its pieces. It is checked per entry, so an empty
                // list is accepted without a lane.
                if (!entry.is_string() || !lane || !lane->is_string())
                    throwMixFormat("pieces entry is not a unit id", wireValueText(&entry));
                out.pieces.push_back(unitFromWire(lane->get_string(), std::string(entry.get_string())));
            }
        }
        if (const auto *looks = presentMember(reply, "looks")) {
            if (!looks->is_array())
                throwMixFormat("looks is not a list", wireValueText(looks));
            for (const auto &entry : looks->get_array())
                out.looks.push_back(lookFromWire(entry));
        }
        if (const auto *dimmed = presentMember(reply, "dimmed")) {
            if (!dimmed->is_array())
                throwMixFormat("dimmed is not a list", wireValueText(dimmed));
            for (const auto &entry : dimmed->get_array()) {
                const auto *map = entry.if_object();
                if (!map)
                    throwMixFormat("dimmed entry is not a map", wireValueText(&entry));
                out.dimmed.push_back(
                    targetOrThrow(CueTarget::fromWire(map->if_contains("lane"), map->if_contains("target"))));
            }
        }
        return out;
    } catch (const MixWireFailure &f) {
        return MixWire<CueReply>::failure(f.error);
    }
}

// Builds the frame that sends a cue choice, in the terms cueStateFromView reads: Lit is on true
// and chosen true, Dim is on false and chosen true. A main target without a uid throws from
// wireTarget, so no frame is returned.
json::object setVocalCueFrame(const CueTarget &target, CueState state, std::int64_t gestureSeq,
                              std::string_view requestId)
{
    json::object frame;
    frame["action"] = "set_vocal_cue";
    frame["lane"] = target.lane();
    frame["target"] = target.wireTarget();
    frame["state"] = cueStateToWire(state);
    // None sends chosen false and leaves on out, because the state alone does not say whether the
    // lane plays by default.
    if (state != CueState::None)
        frame["on"] = state == CueState::Lit;
    frame["chosen"] = state != CueState::None;
    frame["gesture_seq"] = gestureSeq;
    frame["request_id"] = requestId;
    return frame;
}

json::object setCueModeFrame(bool enabled)
{
    json::object frame;
    frame["action"] = "set_cue_mode";
    frame["enabled"] = enabled;
    return frame;
}
