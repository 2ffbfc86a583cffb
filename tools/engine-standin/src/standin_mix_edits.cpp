/*
 * Changes the mix's content in place as the user's edits ask and answers with what was done.
 * Requests name a vocal by lane and unit id, by its song and edges, or by its section's index;
 * helpers turn that into pointers into the content, which hold only until the lists they point
 * into change. Edits that undo can take back run through edit(), which keeps the sections as they
 * were; cue changes, rejections and growth of the mix bypass it and call announce() themselves.
 * Regeneration takes two requests: versions are offered first, then one is applied or all are
 * dropped.
 */
#include "standin_mix_edits.h"

#include "engine_standin.h"
#include "standin_engine_answers.h"
#include "standin_json.h"
#include "standin_transport.h"
#include "standin_world.h"

#include "kit/json.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json = boost::json;

namespace standin {

namespace {

/// Times on the mix's grid are kept to a thousandth of a downbeat.
constexpr double kEps = 1e-6;
/// How far one extension moves a vocal's edge at most, in downbeats.
constexpr double kExtendStep = 2.0;
/// The most sections one extension of the mix adds.
constexpr std::int64_t kMostSectionsPerExtension = 64;
/// The versions one regeneration of a section offers.
constexpr int kVersionsPerRegeneration = 2;

// Missing numbers read as 0, so a request without edges or a section without a length is worked
// out as if they were 0.
double numberOf(const json::object &object, const char *key)
{
    return jsonNumber(object, key).value_or(0);
}

/// The key of a section's list of lines in `lane`; none for another lane.
const char *linesKey(std::string_view lane)
{
    // The results are string literals, so a SwipedRect can keep the pointer after the request's
    // own strings are gone.
    if (lane == "main")
        return "main_vocal_lines";
    if (lane == "section")
        return "section_vocal_lines";
    if (lane == "line")
        return "line_vocal_lines";
    return nullptr;
}

// Puts an empty array in place when the content has none, so callers can loop or append without a
// test. The reference holds until "segments" is replaced, as undo does.
json::array &segmentsOf(StandinMix &mix)
{
    json::value &segments = mix.content["segments"];
    if (!segments.is_array())
        segments = json::array();
    return segments.get_array();
}

// Searches by the section's own index and not by its position in the array; the first match wins.
// The pointer goes stale when the array grows or is replaced.
json::object *segmentAt(StandinMix &mix, std::int64_t compsegIndex)
{
    for (json::value &value : segmentsOf(mix)) {
        json::object *segment = value.if_object();
        if (segment && jsonInt(*segment, "compseg_index") == compsegIndex)
            return segment;
    }
    return nullptr;
}

// Null both when the section lacks the lane and when the value is not a list; callers treat the
// two alike as no lines.
json::array *linesOf(json::object &segment, const char *key)
{
    json::value *lines = segment.if_contains(key);
    return lines ? lines->if_array() : nullptr;
}

/// A line of one lane, with the section it belongs to.
struct LineAt
{
    // These point into the mix's content and own nothing. Adding or erasing lines in the list, or
    // replacing the sections, makes them stale, so they are gathered anew for each request.
    json::object *segment;
    json::array *lines;
    std::size_t index;
    // Needs an object at the index, which holds because laneLines leaves out entries of other
    // kinds.
    [[nodiscard]] json::object &line() const { return (*lines)[index].as_object(); }
};

/// Every line of `lane` in every section, in the mix's order.
std::vector<LineAt> laneLines(StandinMix &mix, const char *key)
{
    std::vector<LineAt> out;
    for (json::value &value : segmentsOf(mix)) {
        json::object *segment = value.if_object();
        json::array *lines = segment ? linesOf(*segment, key) : nullptr;
        // The test of `lines` in the condition lets a section without this lane pass with no turns
        // of the loop.
        for (std::size_t i = 0; lines && i < lines->size(); ++i) {
            if ((*lines)[i].is_object())
                out.push_back({segment, lines, i});
        }
    }
    return out;
}

/// The lines of a vocal as the roll drew it: `clip`'s lines inside [start, end] on `lane`.
std::vector<LineAt> runLines(StandinMix &mix, const char *key, const std::string &clip, double start, double end)
{
    std::vector<LineAt> run;
    for (const LineAt &at : laneLines(mix, key)) {
        const json::object &line = at.line();
        if (textOf(line, "clip_id") == clip && numberOf(line, "start_downbeat") >= start - kEps
            && numberOf(line, "end_downbeat") <= end + kEps)
            run.push_back(at);
    }
    return run;
}

/// Removes the chosen lines, the later ones first so the earlier positions hold.
void eraseLines(std::vector<LineAt> lines)
{
    std::sort(lines.begin(), lines.end(), [](const LineAt &a, const LineAt &b) {
        return a.lines != b.lines ? a.lines < b.lines : a.index > b.index;
    });
    for (const LineAt &at : lines)
        at.lines->erase(at.lines->begin() + static_cast<std::ptrdiff_t>(at.index));
}

/// Songs that could sing instead of `current` in `segment`: the mix's songs after `current` in the
/// directory's order (from the start again after the last), leaving out the section's main song
/// and `current` itself.
std::vector<std::string> vocalCandidates(StandinMix &mix, const json::object &segment, const std::string &current)
{
    std::vector<std::string> clips;
    if (const json::object *directory = jsonObject(mix.content, "clip_directory"))
        for (const auto &entry : *directory)
            clips.emplace_back(entry.key());
    // With songs A, B, C, D and B singing, the rotation gives C, D, A, B; if C is the section's
    // main song, D and A remain. A `current` that isn't in the directory leaves the order as it
    // is.
    const auto from = std::find(clips.begin(), clips.end(), current);
    if (from != clips.end())
        std::rotate(clips.begin(), from + 1, clips.end());
    const std::string main = textOf(segment, "instrumental_clip_id");
    std::erase_if(clips, [&](const std::string &clip) { return clip == main || clip == current; });
    return clips;
}

// Song and part must both match, so turning down one part of a song leaves its other parts open.
bool isRejected(const json::object &segment, const std::string &clip, std::int64_t segmentIndex)
{
    if (const json::array *rejected = jsonArray(segment, "rejected_vocal_segments"))
        for (const json::value &value : *rejected)
            if (const json::object *entry = value.if_object();
                entry && textOf(*entry, "clip_id") == clip && jsonInt(*entry, "segment_index") == segmentIndex)
                return true;
    return false;
}

/// The clip the unit `segref` of `segment` sings, looked for on every vocal lane.
std::string unitClip(json::object &segment, const std::string &segref)
{
    // The first lane with the unit decides, section vocals before line vocals before the main one.
    // An unknown unit gives an empty string, which vocalCandidates then matches to no listed song.
    for (const char *key : {"section_vocal_lines", "line_vocal_lines", "main_vocal_lines"}) {
        if (const json::array *lines = linesOf(segment, key))
            for (const json::value &value : *lines)
                if (const json::object *line = value.if_object(); line && textOf(*line, "segref_id") == segref)
                    return textOf(*line, "clip_id");
    }
    return {};
}

/// The on and chosen flags of a cue state word on a lane; none for an unknown word.
std::optional<std::pair<bool, bool>> cueFlags(const std::string &state, bool laneDefaultOn)
{
    // The pair is on, then chosen. "lit" and "dim" are both choices by the user, one on and one
    // off, while "default" clears the choice and goes back to what the lane does by itself.
    if (state == "lit")
        return std::pair{true, true};
    if (state == "dim")
        return std::pair{false, true};
    if (state == "default")
        return std::pair{laneDefaultOn, false};
    return std::nullopt;
}

// The flags must be those cueFlags gives for the same word, or the line's "on" and its
// "effective_cue" would contradict each other.
void setCue(json::object &line, const std::string &state, std::pair<bool, bool> flags)
{
    line["on"] = flags.first;
    line["chosen"] = flags.second;
    line["effective_cue"] = state;
    // Lit turns the whole unit on, lines the user had silenced included.
    if (state == "lit" && line.contains("line_on"))
        line["line_on"] = true;
}

// The count is kept in the mix's content, and a mix without one starts at 1. Callers raise it
// after the request has been accepted, so a refused cue uses up no number.
std::int64_t nextCueRev(StandinMix &mix)
{
    const std::int64_t rev = jsonInt(mix.content, "cue_rev").value_or(0) + 1;
    mix.content["cue_rev"] = rev;
    return rev;
}

/// The vocal a swipe names: the list of its lane, its rect's edges and its song; none for a lane
/// other than the line and section vocals.
struct SwipedRect
{
    const char *key;
    double start;
    double end;
    std::string clip;
};

// The main lane is turned away as well as unknown ones, since its lines follow the section's own
// song and are not borrowed vocals.
std::optional<SwipedRect> swipedRect(const json::object &request)
{
    const std::string lane = textOf(request, "lane");
    const char *key = linesKey(lane);
    if (!key || lane == "main")
        return std::nullopt;
    return SwipedRect{key, numberOf(request, "rect_start_downbeat"), numberOf(request, "rect_end_downbeat"),
                      textOf(request, "clip_id")};
}

/// A reply that says the change was refused.
bool isRefusal(const json::object &reply)
{
    // A reply without a status counts as accepted. switchMain, applyAlternative and extendMix
    // answer that way when they succeed, so edit() and growMix depend on it.
    const auto status = jsonString(reply, "status");
    return status && *status != "completed" && *status != "success";
}

// For example 12.34567 becomes 12.346.
double onGrid(double downbeat)
{
    return std::round(downbeat * 1000) / 1000;
}

/// Moves a line, its core and its words by `by` downbeats.
void shiftLine(json::object &line, double by)
{
    // Only keys that are there move; a line without a core does not gain one. The words' own times
    // shift by the same amount, so they stay in step with the line.
    for (const char *key : {"start_downbeat", "end_downbeat", "core_start_downbeat", "core_end_downbeat"})
        if (const auto at = jsonNumber(line, key))
            line[key] = onGrid(*at + by);
    if (json::value *words = line.if_contains("words"); words && words->is_array())
        for (json::value &word : words->get_array())
            if (json::object *timing = word.if_object())
                for (const char *key : {"s", "e"})
                    if (const auto at = jsonNumber(*timing, key))
                        (*timing)[key] = onGrid(*at + by);
}

/// The tempo a section ends in, which the next one goes on at.
double endingBpm(const json::object &section)
{
    // A transition from 120 to 128 gives 128; a plain section, or a transition without a target
    // tempo, gives its own "bpm".
    if (jsonBool(section, "is_transition") == true)
        if (const auto to = jsonNumber(section, "to_bpm"))
            return *to;
    return numberOf(section, "bpm");
}

/// A version of a section: the song each of its borrowed vocal units sings, by unit id.
using SectionVersion = std::map<std::string, std::string>;

/// Lets the borrowed vocal units of `section` sing as `version` says.
void applyVersion(json::object &section, const SectionVersion &version)
{
    // Units the version does not name keep their song, and the main vocal's lines are left out.
    // Only the song changes: edges and cues stay as they are.
    for (const char *key : {"section_vocal_lines", "line_vocal_lines"})
        if (json::array *lines = linesOf(section, key))
            for (json::value &value : *lines)
                if (json::object *line = value.if_object())
                    if (const auto it = version.find(textOf(*line, "segref_id")); it != version.end())
                        (*line)["clip_id"] = it->second;
}

class MixEdits
{
public:
    explicit MixEdits(EngineStandin &engine)
        : m_engine(engine)
    {}

    // Asked of the engine on each use and not kept, so no reference to a mix is held between
    // requests.
    [[nodiscard]] StandinMix &mix() const { return m_engine.mix(); }

    /// Every client gets the changed content once the reply is out.
    void announce() const
    {
        // The number is raised before the save and the push, so both see the new one. The timer
        // captures the engine and not this object, which may be gone by the time it fires, as in
        // growMix.
        ++mix().viewSeq;
        m_engine.world().saveMixes();
        EngineStandin *engine = &m_engine;
        QTimer::singleShot(0, engine, [engine] { engine->pushMixView(); });
    }

    /// Runs an edit that an undo can take back: kept with the sections as they were when it
    /// changed them.
    json::object edit(std::string kind, const std::function<json::object(std::string &kind)> &change) const
    {
        // A full copy of the sections, taken before the change can touch them; it serves both to
        // tell whether anything changed and as what undo puts back.
        json::value before = mix().content["segments"];
        // The kind may turn out narrower once the request is read (one line of a vocal).
        json::object reply = change(kind);
        // A refusal is returned without restoring anything, so a change must make its checks
        // before it writes. Sections are compared by value, so an accepted request that changed
        // nothing, such as an advance with no other song, leaves no undo step and is not
        // announced.
        if (isRefusal(reply) || mix().content["segments"] == before)
            return reply;
        // The kind is stored after the change has run, so a dismissal narrowed to one line is kept
        // as "dismiss_line".
        mix().edits.push_back({kind, std::move(before)});
        announce();
        return reply;
    }

    json::object undo() const
    {
        // Checked first because back() on an empty list has no defined result.
        if (mix().edits.empty())
            return refusal("nothing_to_undo", "Nothing to undo.");
        // Moved out before pop_back destroys the entry; the sections and the kind are both still
        // needed below.
        StandinMix::Edit last = std::move(mix().edits.back());
        mix().edits.pop_back();
        mix().content["segments"] = std::move(last.segmentsBefore);
        announce();
        return json::object{{"status", "completed"},
                            {"undone", json::object{{"kind", last.kind}}},
                            {"pieces_truncated", 0},
                            {"skipped_already_played", 0}};
    }

    // Applies a cue to a whole section's main vocal or to one borrowed unit. It does not go
    // through edit(), so a cue adds no undo step.
    json::object setVocalCue(const json::object &request) const
    {
        const std::string lane = textOf(request, "lane");
        const std::string state = textOf(request, "state");
        // Decides what "default" means: the main vocal sings unless told otherwise, a borrowed one
        // does not.
        const auto flags = cueFlags(state, lane == "main");
        const char *key = linesKey(lane);
        if (!flags || !key)
            return refusal("bad_request", "set_vocal_cue needs a lane and a state");
        const json::value *target = request.if_contains("target");
        int cued = 0;
        // The target's form depends on the lane: an object with "compseg_index" for the main
        // vocal, the unit's id as a string for the other lanes.
        if (lane == "main") {
            const json::object *part = target ? target->if_object() : nullptr;
            const auto index = part ? jsonInt(*part, "compseg_index") : std::nullopt;
            json::object *segment = index ? segmentAt(mix(), *index) : nullptr;
            if (segment) {
                (*segment)["main_on"] = flags->first;
                (*segment)["main_chosen"] = flags->second;
                (*segment)["main_effective_cue"] = state;
                if (json::array *lines = linesOf(*segment, key))
                    for (json::value &line : *lines)
                        if (line.is_object())
                            setCue(line.as_object(), state, *flags);
                // Counts the section itself, so a section with no main vocal lines still accepts
                // the cue.
                ++cued;
            }
        } else if (target && target->is_string()) {
            // Goes through the whole mix and not one section, so lines that share the unit id in
            // another section get the cue too.
            for (const LineAt &at : laneLines(mix(), key)) {
                if (textOf(at.line(), "segref_id") == target->get_string()) {
                    setCue(at.line(), state, *flags);
                    ++cued;
                }
            }
        }
        // Besides refusing, this makes sure that `target` is present further down: a cue is
        // counted only when it was, and the reply reads *target.
        if (cued == 0)
            return refusal("unknown_target", "no vocal of this mix answers to that target");
        const std::int64_t rev = nextCueRev(mix());
        announce();
        json::object look{{"lane", lane},
                          {"target", *target},
                          {"on", flags->first},
                          {"chosen", flags->second},
                          {"lines_off", json::array{}},
                          {"all_lines_off", false}};
        return json::object{{"lane", lane},
                            {"cue_rev", rev},
                            {"boot_id", jsonString(mix().content, "boot_id").value_or("")},
                            {"looks", json::array{std::move(look)}}};
    }

    json::object setCueMode(const json::object &request) const
    {
        json::object reply;
        // Without a bool "enabled" the mode stays as it is and is left out of the reply; the cue
        // revision still rises and the content is still announced.
        if (const auto enabled = jsonBool(request, "enabled")) {
            mix().content["cue_mode"] = *enabled;
            reply["enabled"] = *enabled;
        }
        reply["cue_rev"] = nextCueRev(mix());
        announce();
        return reply;
    }

    json::object extend(const json::object &request) const
    {
        const auto rect = swipedRect(request);
        if (!rect)
            return refusal("bad_request", "only the line and section vocals can be extended");
        const auto [key, start, end, clip] = *rect;
        const std::vector<LineAt> run = runLines(mix(), key, clip, start, end);
        if (run.empty())
            return refusal("rect_not_found", "no such vocal in the mix");
        // The playhead bounds the edit: an edge that has already been passed can't be moved.
        const double playhead = mix().transport.downbeat();
        const bool backward = textOf(request, "direction") == "backward";
        // Backward, the start must still lie ahead; forward, it is enough that the end does, so a
        // vocal that is sounding now can still be made longer.
        if (backward ? playhead >= start : end <= playhead)
            return refusal("already_played", "that vocal has played");
        // The edge moves into the free room next to it, inside its own section.
        const LineAt &edge = backward ? run.front() : run.back();
        const json::object &section = *edge.segment;
        // The widest room there is: back to the section's start or the playhead, whichever is
        // later, or forward to the section's end. The loop below narrows it.
        double limit = backward ? std::max(numberOf(section, "start_downbeat"), playhead)
                                : numberOf(section, "start_downbeat") + numberOf(section, "downbeats");
        // Other vocals on the same lane close in the limit so the extension can't run over them;
        // the lines of the vocal itself are passed over, or it would block its own edge.
        for (const LineAt &other : laneLines(mix(), key)) {
            if (std::any_of(run.begin(), run.end(),
                            [&](const LineAt &r) { return r.lines == other.lines && r.index == other.index; }))
                continue;
            const double otherStart = numberOf(other.line(), "start_downbeat");
            const double otherEnd = numberOf(other.line(), "end_downbeat");
            // Only a neighbour that ends at or before this vocal's start can bound it on this
            // side; kEps lets two that touch count as neighbours in spite of rounding.
            if (backward && otherEnd <= start + kEps)
                limit = std::max(limit, otherEnd);
            if (!backward && otherStart >= end - kEps)
                limit = std::min(limit, otherStart);
        }
        json::object &line = edge.line();
        if (backward) {
            // With a start of 8, a section from 4 and the playhead at 7, the wish is 6 and the
            // limit 7, so the vocal starts at 7.
            const double to = std::max(start - kExtendStep, limit);
            if (to >= start - kEps)
                return refusal("no_previous_line", "that vocal can't start earlier");
            line["start_downbeat"] = to;
        } else {
            // With an end of 12 and a section up to 16, the vocal reaches 14; if a neighbour
            // starts at 13 it stops there, and if one starts at 12 the request is refused.
            const double to = std::min(end + kExtendStep, limit);
            if (to <= end + kEps)
                return refusal("no_next_line", "that vocal has nothing left to extend");
            line["end_downbeat"] = to;
        }
        return json::object{{"status", "completed"}};
    }

    json::object dismiss(const json::object &request, std::string &kind) const
    {
        const auto rect = swipedRect(request);
        if (!rect)
            return refusal("bad_request", "only the line and section vocals can be dismissed");
        // A vocal that is partly played can still be dismissed; only one whose end has passed is
        // refused.
        if (rect->end <= mix().transport.downbeat())
            return refusal("already_played", "that vocal has played");
        std::vector<LineAt> run = runLines(mix(), rect->key, rect->clip, rect->start, rect->end);
        if (run.empty())
            return refusal("rect_not_found", "no such vocal in the mix");
        const std::string segref = textOf(request, "segref_id");
        // Both the unit id and the line's index are needed to narrow the request to one line; with
        // either missing, the whole vocal is removed.
        if (const auto lineIndex = jsonInt(request, "line_index"); lineIndex && !segref.empty()) {
            std::erase_if(run, [&](const LineAt &at) {
                return textOf(at.line(), "segref_id") != segref || jsonInt(at.line(), "line_index") != lineIndex;
            });
            if (run.empty())
                return refusal("line_not_found", "no such line in that vocal");
            // Writes to the string that edit() holds, which is how undo later reports the narrower
            // kind.
            kind = "dismiss_line";
        }
        // Nothing may use the gathered lines after this, as their indexes no longer fit the lists.
        eraseLines(std::move(run));
        return json::object{{"status", "completed"}};
    }

    json::object advance(const json::object &request) const
    {
        const std::string lane = textOf(request, "lane");
        const char *key = linesKey(lane);
        if (!key)
            return refusal("bad_request", "advance_mashup_vocal needs a vocal lane");
        const std::string segref = textOf(request, "segref_id");
        const auto compseg = jsonInt(request, "compseg_index");
        std::vector<LineAt> unit;
        std::string unitId = segref;
        // One pass does both jobs: the first line of the named section supplies the unit id if the
        // request gave none, and from that line on the lines with that id are gathered. `compseg`
        // is tested for a value first, since two empty optionals would compare equal and match a
        // section without an index.
        for (const LineAt &at : laneLines(mix(), key)) {
            const std::string id = textOf(at.line(), "segref_id");
            // Without a unit id, the section's first unit on the lane.
            if (unitId.empty() && compseg && jsonInt(*at.segment, "compseg_index") == compseg)
                unitId = id;
            if (!unitId.empty() && id == unitId)
                unit.push_back(at);
        }
        if (unit.empty())
            return refusal("segref_not_found", "no such vocal in the mix");
        // Lines were gathered in the mix's order, so the last one tells whether the whole unit has
        // played.
        if (numberOf(unit.back().line(), "end_downbeat") <= mix().transport.downbeat())
            return refusal("already_played", "that vocal has played");
        const std::string current = textOf(unit.front().line(), "clip_id");
        const json::object &segment = *unit.front().segment;
        // Takes the first candidate that isn't rejected: with D and A to choose from and D
        // rejected, A sings next. Repeated requests walk through the songs in the directory's
        // order and start again after the last.
        std::optional<std::string> next;
        for (const std::string &clip : vocalCandidates(mix(), segment, current)) {
            // Part 1 is the one that alternatives() offers for each song, so rejecting an entry of
            // that list is what makes a song be skipped here.
            if (!isRejected(segment, clip, 1)) {
                next = clip;
                break;
            }
        }
        // Still "completed", because running out of songs is no refusal; as the sections are
        // unchanged, edit() records nothing.
        if (!next)
            return json::object{{"status", "completed"}, {"no_alternative", true}};
        // The whole unit changes together, so its lines can't end up sung by different songs.
        for (const LineAt &at : unit)
            at.line()["clip_id"] = *next;
        return json::object{{"status", "completed"}, {"clip_id", *next}};
    }

    json::object alternatives(const json::object &request) const
    {
        const auto compseg = jsonInt(request, "compseg_index");
        json::object *segment = compseg ? segmentAt(mix(), *compseg) : nullptr;
        if (!segment)
            return refusal("compseg_index_stale", "no such section in the mix");
        // Ten when the request names no number, and at least one even when it asks for zero or
        // less.
        const std::int64_t topN = std::max<std::int64_t>(1, jsonInt(request, "top_n").value_or(10));
        // For an unknown unit this is empty, and then just the section's main song is left out of
        // the list.
        const std::string current = unitClip(*segment, textOf(request, "segref_id"));
        json::array list;
        std::int64_t rank = 0;
        for (const std::string &clip : vocalCandidates(mix(), *segment, current)) {
            if (rank == topN)
                break;
            // Ranks start at 1, so the scores run 0.95, 0.90 and so on, down to 0.50 at rank 10.
            // Rejected songs keep their place and are flagged, unlike in advance(), which skips
            // them.
            ++rank;
            // Each song offers its best-fitting part, numbered by its rank here.
            list.push_back(json::object{{"clip_id", clip},
                                        {"segment_index", 1},
                                        {"rank", rank},
                                        {"score", 1.0 - 0.05 * static_cast<double>(rank)},
                                        {"rejected", isRejected(*segment, clip, 1)}});
        }
        return json::object{{"status", "completed"}, {"alternatives", std::move(list)}};
    }

    json::object swap(const json::object &request) const
    {
        const auto compseg = jsonInt(request, "compseg_index");
        json::object *segment = compseg ? segmentAt(mix(), *compseg) : nullptr;
        if (!segment)
            return refusal("compseg_index_stale", "no such section in the mix");
        const std::string clip = textOf(request, "new_clip_id");
        // The new song must be in the mix's own directory; neither the section's main song nor a
        // rejected one is turned away here.
        const json::object *directory = jsonObject(mix().content, "clip_directory");
        if (clip.empty() || !directory || !directory->contains(clip))
            return refusal("clip_not_found", "that song is not in this mix's library");
        std::string segref = textOf(request, "segref_id");
        int swapped = 0;
        // The section lane is searched first, so it supplies the unit when the request names none;
        // after that, lines of the same unit on the line lane change too. Other sections are left
        // alone, unlike in advance().
        for (const char *key : {"section_vocal_lines", "line_vocal_lines"}) {
            json::array *lines = linesOf(*segment, key);
            for (std::size_t i = 0; lines && i < lines->size(); ++i) {
                json::object *line = (*lines)[i].if_object();
                if (!line)
                    continue;
                // Without a unit id, the section's first section vocal.
                if (segref.empty())
                    segref = textOf(*line, "segref_id");
                if (textOf(*line, "segref_id") == segref) {
                    (*line)["clip_id"] = clip;
                    ++swapped;
                }
            }
        }
        if (swapped == 0)
            return refusal("segref_not_found", "no such vocal in that section");
        return json::object{{"status", "completed"}};
    }

    // Adds a song's part to the section's rejected list or takes it off again. It does not go
    // through edit(), so undo has no step for it.
    json::object rejectOrRestore(const json::object &request, bool reject) const
    {
        const auto compseg = jsonInt(request, "compseg_index");
        json::object *segment = compseg ? segmentAt(mix(), *compseg) : nullptr;
        const std::string clip = textOf(request, "clip_id");
        const auto segmentIndex = jsonInt(request, "segment_index");
        if (!segment)
            return refusal("compseg_index_stale", "no such section in the mix");
        if (clip.empty() || !segmentIndex)
            return refusal("bad_request", "a vocal is named by its clip_id and segment_index");
        // The index operator creates the key when it is missing, so the checks above must come
        // first, or a refused request would leave an empty entry behind.
        json::value &value = (*segment)["rejected_vocal_segments"];
        if (!value.is_array())
            value = json::array();
        json::array &rejected = value.get_array();
        // Known beforehand so that rejecting twice keeps one entry and restoring a part that was
        // not rejected does nothing.
        const bool was = isRejected(*segment, clip, *segmentIndex);
        if (reject && !was)
            rejected.push_back(json::object{{"clip_id", clip}, {"segment_index", *segmentIndex}});
        if (!reject && was) {
            // Takes out each entry with this song and part, so one restore is enough even if the
            // list held duplicates.
            const auto restored = std::remove_if(rejected.begin(), rejected.end(), [&](const json::value &v) {
                const json::object *entry = v.if_object();
                return entry && textOf(*entry, "clip_id") == clip && jsonInt(*entry, "segment_index") == segmentIndex;
            });
            rejected.erase(restored, rejected.end());
        }
        // The two differ exactly when the list changed: rejecting what was not rejected, or
        // restoring what was. Otherwise clients are not sent the content again.
        if (reject != was)
            announce();
        return json::object{{"status", "completed"}};
    }

    json::object switchMain(const json::object &request) const
    {
        const auto compseg = jsonInt(request, "compseg_index");
        const auto secondary = jsonInt(request, "secondary_index");
        json::object *segment = compseg ? segmentAt(mix(), *compseg) : nullptr;
        if (!segment || !secondary)
            return refusal("compseg_index_stale", "no such section in the mix");
        // Measured at the section's end, so the song of a section that is playing now can still be
        // switched.
        if (numberOf(*segment, "start_downbeat") + numberOf(*segment, "downbeats") <= mix().transport.downbeat())
            return refusal("compseg_not_future", "that section has played");
        json::value *options = segment->if_contains("secondary_mains");
        if (!options || !options->is_array() || options->get_array().empty())
            return refusal("no_secondary_mains", "no other song for that section");
        // Options are found by their "original_index" and not by position, so the number a client
        // holds stays good if the list is shortened.
        json::object *option = nullptr;
        for (json::value &value : options->get_array())
            if (json::object *entry = value.if_object(); entry && jsonInt(*entry, "original_index") == secondary)
                option = entry;
        if (!option)
            return refusal("new_clip_id_not_in_secondary_mains", "that song is not an option here");
        // Both songs are copied out before either place is overwritten. If A plays and option 2
        // offers B, then afterwards B plays and option 2 offers A, so the same request switches
        // back.
        const std::string previous = textOf(*segment, "instrumental_clip_id");
        const std::string chosen = textOf(*option, "to_clip_id");
        // The song that played becomes the option in its place, so it can be switched back to.
        (*option)["to_clip_id"] = previous;
        (*segment)["instrumental_clip_id"] = chosen;
        // Lines sung by a song other than the previous main one keep it.
        if (json::array *lines = linesOf(*segment, "main_vocal_lines"))
            for (json::value &line : *lines)
                if (line.is_object() && textOf(line.as_object(), "clip_id") == previous)
                    line.as_object()["clip_id"] = chosen;
        // The transitions on either side now lead from and to the new song.
        for (json::value &value : segmentsOf(mix())) {
            json::object *other = value.if_object();
            if (!other || jsonBool(*other, "is_transition") != true)
                continue;
            // Neighbours are told by their section index: when section 4 is switched, transition 5
            // may change where it comes from and transition 3 where it goes. One that named
            // another song is left alone.
            const auto index = jsonInt(*other, "compseg_index");
            if (index == *compseg + 1 && textOf(*other, "from_clip_id") == previous)
                (*other)["from_clip_id"] = chosen;
            if (index == *compseg - 1 && textOf(*other, "to_clip_id") == previous)
                (*other)["to_clip_id"] = chosen;
        }
        // Carries no status, which isRefusal takes as accepted, so edit() keeps the undo step.
        return json::object{{"role", "main"}, {"clip_id", chosen}};
    }

    /// The vocal units of a section that the overview offers as its mashes, in the mix's order:
    /// each unit's id and song.
    static std::vector<std::pair<std::string, std::string>> mashesOf(json::object &segment)
    {
        // A unit's position in this list is its mash number. overview() hands the numbers out and
        // selectVocals() reads them back, so both must go through this method, and changing the
        // order here changes what a client's number means.
        std::vector<std::pair<std::string, std::string>> units;
        for (const char *key : {"section_vocal_lines", "line_vocal_lines"}) {
            if (const json::array *lines = linesOf(segment, key))
                for (const json::value &value : *lines) {
                    const json::object *line = value.if_object();
                    const std::string id = line ? textOf(*line, "segref_id") : std::string();
                    // Several lines share a unit, and the first one met sets its song; lines
                    // without an id can't be addressed and are left out.
                    if (!id.empty() && std::none_of(units.begin(), units.end(), [&](const auto &u) { return u.first == id; }))
                        units.emplace_back(id, textOf(*line, "clip_id"));
                }
        }
        return units;
    }

    /// The section's vocals chosen by their mash numbers: those sing, the others are left to the
    /// engine (off for these lanes). Every client hears what was applied.
    json::object selectVocals(const json::object &request) const
    {
        const auto compseg = jsonInt(request, "compseg_index");
        json::object *segment = compseg ? segmentAt(mix(), *compseg) : nullptr;
        const json::array *asked = jsonArray(request, "mash_indices");
        if (!segment)
            return refusal("compseg_index_stale", "no such section in the mix");
        if (!asked)
            return refusal("bad_request", "set_compseg_selected_vocals needs mash_indices");
        // Taken before any cue changes; the numbers in the request are positions in this list.
        const auto units = mashesOf(*segment);
        json::array applied;
        std::vector<std::string> chosen;
        for (const json::value &value : *asked) {
            const auto index = jsonAsInt(value);
            // Numbers outside the list are dropped without a refusal, and the event names those
            // that were used: with three units, a request for 0, 5 and 2 applies 0 and 2.
            if (index && *index >= 0 && *index < static_cast<std::int64_t>(units.size())) {
                applied.push_back(*index);
                chosen.push_back(units[static_cast<std::size_t>(*index)].first);
            }
        }
        for (const char *key : {"section_vocal_lines", "line_vocal_lines"})
            if (json::array *lines = linesOf(*segment, key))
                for (json::value &line : *lines) {
                    if (!line.is_object())
                        continue;
                    // An empty request therefore puts each borrowed line of the section back to
                    // its default.
                    const bool sings = std::find(chosen.begin(), chosen.end(), textOf(line.as_object(), "segref_id"))
                                       != chosen.end();
                    const std::string state = sings ? "lit" : "default";
                    setCue(line.as_object(), state, *cueFlags(state, false));
                }
        // One new revision covers the whole selection, however many lines it changed.
        nextCueRev(mix());
        announce();
        EngineStandin *engine = &m_engine;
        // Sent as an event because clients other than the one that asked must hear it as well; the
        // reply itself is empty.
        json::object push{{"event", "selected_vocals_applied"},
                          {"compseg_index", *compseg},
                          {"mash_indices_applied", std::move(applied)},
                          {"fallback_to_default", false}};
        // The event is captured by value, since the local object is gone by the time the timer
        // fires.
        QTimer::singleShot(0, engine, [engine, push] { engine->push(push); });
        return json::object{};
    }

    json::object overview() const
    {
        json::array sections;
        for (json::value &value : segmentsOf(mix())) {
            json::object *segment = value.if_object();
            if (!segment)
                continue;
            json::array mashes;
            json::array selected;
            // Counts along with mashesOf, so these are the numbers selectVocals() accepts.
            std::int64_t index = 0;
            for (const auto &[unit, clip] : mashesOf(*segment)) {
                mashes.push_back(json::object{{"stem", "vocals"}, {"mash_index", index}, {"clip_id", clip}});
                // A unit sings when its lines are on.
                const std::string id = unit;
                // One line that is on is enough for the unit to count as singing, on either of the
                // two lanes.
                bool on = false;
                for (const char *key : {"section_vocal_lines", "line_vocal_lines"})
                    if (const json::array *lines = linesOf(*segment, key))
                        for (const json::value &line : *lines)
                            on = on || (line.is_object() && textOf(line.as_object(), "segref_id") == id
                                        && jsonBool(line.as_object(), "on") == true);
                if (on)
                    selected.push_back(index);
                ++index;
            }
            // May be missing or null; a client then gets an empty list and not a null.
            const json::value *options = segment->if_contains("secondary_mains");
            sections.push_back(json::object{{"index", jsonInt(*segment, "compseg_index").value_or(0)},
                                            {"start_downbeat", numberOf(*segment, "start_downbeat")},
                                            {"downbeats", numberOf(*segment, "downbeats")},
                                            {"is_empty", false},
                                            {"main_clip_id", textOf(*segment, "instrumental_clip_id")},
                                            {"is_transition", jsonBool(*segment, "is_transition") == true},
                                            {"secondary_mains", options && options->is_array() ? *options : json::array{}},
                                            {"mashes", std::move(mashes)},
                                            {"selected_vocals", std::move(selected)}});
        }
        const json::object *directory = jsonObject(mix().content, "clip_directory");
        // Read before the reply is built, because the list is moved into it.
        const auto total = static_cast<std::int64_t>(sections.size());
        return json::object{{"compsegs", std::move(sections)},
                            {"clip_directory", directory ? *directory : json::object{}},
                            {"current_compseg_index", mix().transport.sectionIndex()},
                            {"total_compsegs", total}};
    }

    /// Sections the mix gains at its end, made as the stand-in makes its mix: after the pattern of
    /// the shared mix's sections, going on with the song the mix ends in, its vocals unchosen.
    json::object extendMix(const json::object &request) const
    {
        // The upper bound keeps one request from growing the mix, and the undo copies that grow
        // with it, without limit.
        const auto count = jsonInt(request, "n_segments");
        if (!count || *count < 1 || *count > kMostSectionsPerExtension)
            return refusal("bad_request", "extend_mix_forward needs n_segments from 1 to "
                                              + std::to_string(kMostSectionsPerExtension));
        // The mix's own first sections are the pattern of what it grows, so it goes on with its songs.
        std::vector<json::object> patterns;
        json::array &segments = segmentsOf(mix());
        // The patterns are copies, so they stay valid while the mix grows. Grown sections are told
        // by the start of their uid and left out, so a second extension repeats the original
        // sections and not copies of copies; transitions are left out too.
        for (const json::value &value : segments)
            if (const json::object *section = value.if_object(); section && jsonBool(*section, "is_transition") != true
                                                                  && !textOf(*section, "compseg_uid").starts_with("cs-grown-"))
                patterns.push_back(*section);
        // A mix with no usable section of its own borrows the sections of the shared content.
        if (patterns.empty())
            if (const json::array *fresh = jsonArray(mixContent(), "segments"))
                for (const json::value &value : *fresh)
                    if (const json::object *section = value.if_object(); section && jsonBool(*section, "is_transition") != true)
                        patterns.push_back(*section);
        if (patterns.empty())
            return refusal("mix_unavailable", "the engine has no sections to build from");
        // The last section in the list gives the song and tempo to go on with, while the end is
        // the furthest any section reaches. An empty mix starts at 0 with the first pattern's song
        // and tempo.
        const json::object *last = nullptr;
        double end = 0;
        for (const json::value &value : segments)
            if (const json::object *section = value.if_object()) {
                last = section;
                end = std::max(end, numberOf(*section, "start_downbeat") + numberOf(*section, "downbeats"));
            }
        const std::string main = textOf(last ? *last : patterns.front(), "instrumental_clip_id");
        const double bpm = endingBpm(last ? *last : patterns.front());
        // Collected apart from the mix's list, so the new sections can be added to the mix and to
        // each undo copy alike.
        json::array grown;
        for (std::int64_t i = 0; i < *count; ++i) {
            // Counts on from the present sections and picks the pattern in turn: with 8 sections
            // and 3 patterns, section 8 follows pattern 2 and section 9 pattern 0.
            const auto index = static_cast<std::int64_t>(segments.size() + grown.size());
            json::object section = grownSection(patterns[static_cast<std::size_t>(index) % patterns.size()], index,
                                                end, main, bpm);
            // The next section starts where this one ends, so the growth leaves neither gap nor
            // overlap.
            end += numberOf(section, "downbeats");
            grown.push_back(std::move(section));
        }
        for (const json::value &section : grown)
            segments.push_back(section);
        // An undo takes back edits, not the mix's growth: the sections it restores end as the mix now does.
        for (StandinMix::Edit &edit : mix().edits)
            if (json::array *before = edit.segmentsBefore.if_array())
                for (const json::value &section : grown)
                    before->push_back(section);
        // Done after the sections are in the content, so the transport is handed the longer mix.
        mix().transport.reshape(mix().content);
        announce();
        // Success is told by the lack of a status, which growMix reads through isRefusal.
        return json::object{{"total_compsegs", segments.size()}};
    }

    /// Computes other versions of a section that has not started: its borrowed vocals sung by other
    /// songs of the library. Each version is reported as it is ready, then the list best first.
    json::object regenerate(const json::object &request)
    {
        const auto compseg = jsonInt(request, "compseg_index");
        json::object *segment = compseg ? segmentAt(mix(), *compseg) : nullptr;
        if (!segment)
            return refusal("compseg_index_stale", "no such section in the mix");
        // Stricter than switchMain: a section that starts exactly at the playhead already counts
        // as started.
        if (numberOf(*segment, "start_downbeat") <= mix().transport.downbeat())
            return refusal("compseg_already_started", "that section has started");
        // Counted up only after the checks, so a refused request uses no id; the seeds below are
        // worked out from the same count.
        const std::string id = "regen-" + std::to_string(++m_regenerationCount);
        // The reference stays valid while other jobs are added, as a std::map does not move its
        // entries. The job remains here until one of its versions is applied or the original is
        // kept.
        Regeneration &job = m_unsettled[id];
        job.compsegIndex = *compseg;
        const auto progress = [&id](const char *stage) {
            return json::object{{"event", "compseg_regenerate_progress"}, {"progress_event_id", id}, {"stage", stage}};
        };
        // Filled in the order clients should hear it: started, one event per version, then
        // completed.
        std::vector<json::object> pushes{progress("started")};
        json::array sorted;
        bool differs = false;
        for (int k = 0; k < kVersionsPerRegeneration; ++k) {
            SectionVersion version;
            for (const auto &[unit, clip] : mashesOf(*segment)) {
                std::vector<std::string> others = vocalCandidates(mix(), *segment, clip);
                std::erase_if(others, [&](const std::string &other) { return isRejected(*segment, other, 1); });
                // Version k takes the k-th remaining song and wraps round: with D and A left,
                // version 0 sings D and version 1 sings A. With one song left both versions use
                // it, and with none the unit keeps its own.
                version[unit] = others.empty() ? clip : others[static_cast<std::size_t>(k) % others.size()];
                // Becomes true once any unit in any version has another song than now; it is
                // reported at the end, so a client can tell when the versions offer nothing new.
                differs = differs || version[unit] != clip;
            }
            // The version is worked out on a copy; the mix itself stays as it is until
            // applyAlternative.
            json::object section = *segment;
            applyVersion(section, version);
            // Each job's seeds are its own: a seed never names a version another job offered.
            const std::int64_t seed = 4100 + (m_regenerationCount - 1) * kVersionsPerRegeneration + k + 1;
            // The first job offers seeds 4101 and 4102, the second 4103 and 4104. Only the songs
            // by unit are kept, not the whole section.
            job.versions[seed] = std::move(version);
            // The score falls with k, 0.82 and then 0.77, so the list is already best first and
            // needs no sorting.
            json::object alternative{{"alternative_index", k},
                                     {"rng_seed", seed},
                                     {"wall_s", 1.5 + 0.2 * k},
                                     {"quality_score", 0.82 - 0.05 * k},
                                     {"compseg_json", std::move(section)}};
            // The fields are copied into the event before the alternative is moved into the final
            // list, so the two carry the same data.
            json::object ready = progress("alternative_ready");
            for (const auto &field : alternative)
                ready[field.key()] = field.value();
            pushes.push_back(std::move(ready));
            sorted.push_back(std::move(alternative));
        }
        json::object completed = progress("completed");
        completed["alternatives_sorted"] = std::move(sorted);
        completed["seed_variation_perturbed"] = differs;
        pushes.push_back(std::move(completed));
        EngineStandin *engine = &m_engine;
        // Queued so that the reply with the job's id is returned before the events that mention
        // it; each timer owns its event.
        for (json::object &push : pushes)
            QTimer::singleShot(0, engine, [engine, push = std::move(push)] { engine->push(push); });
        // isRefusal would take "computing" for a refusal, so this method must not be run through
        // edit(); it changes no section, so there is nothing to undo either.
        return json::object{{"status", "computing"}, {"progress_event_id", id}};
    }

    /// The version of a regeneration chosen by its seed takes the section's place.
    json::object applyAlternative(const json::object &request)
    {
        // A job that has been settled is no longer here, so applying a second version of it is
        // refused as an unknown session.
        const auto job = m_unsettled.find(textOf(request, "progress_event_id"));
        if (job == m_unsettled.end())
            return refusal("session_not_found", "no regeneration answers to that id");
        const auto seed = jsonInt(request, "rng_seed");
        // A missing seed leads to the same end iterator as an unknown one, so both get the refusal
        // below.
        const auto version = seed ? job->second.versions.find(*seed) : job->second.versions.end();
        if (version == job->second.versions.end())
            return refusal("alternative_not_found", "that regeneration offered no such version");
        // Looked up again by index, since a pointer kept from the time of the regeneration could
        // have gone stale.
        json::object *segment = segmentAt(mix(), job->second.compsegIndex);
        if (!segment)
            return refusal("compseg_index_stale", "no such section in the mix");
        // Checked again because the mix may have played on while the user was choosing. A refusal
        // leaves the job in place.
        if (numberOf(*segment, "start_downbeat") <= mix().transport.downbeat())
            return refusal("compseg_already_started", "that section has started");
        // Changes the songs in the section as it stands now, unit by unit, so an extension or a
        // cue made since the regeneration is kept.
        applyVersion(*segment, version->second);
        // Must come after the version has been used, since erasing the job destroys its versions.
        m_unsettled.erase(job);
        return json::object{};
    }

    json::object keepOriginal(const json::object &request)
    {
        // erase reports how many entries went, so a single call both finds and drops the job. The
        // mix has not been changed by the regeneration, so nothing is announced.
        if (m_unsettled.erase(textOf(request, "progress_event_id")) == 0)
            return refusal("session_not_found", "no regeneration answers to that id");
        return json::object{};
    }

private:
    /// A section after the pattern of `pattern`, at `start` as the section `index`, playing `main`.
    json::object grownSection(const json::object &pattern, std::int64_t index, double start, const std::string &main,
                              double bpm) const
    {
        // Works on a copy, as the same pattern may serve several new sections.
        json::object section = pattern;
        // A pattern that started at 16 and is placed at 64 has its lines moved by 48 downbeats.
        const double by = start - numberOf(pattern, "start_downbeat");
        section["start_downbeat"] = start;
        section["compseg_index"] = index;
        // extendMix recognizes grown sections by the start of this uid, so the two texts must
        // change together.
        section["compseg_uid"] = "cs-grown-" + std::to_string(index);
        section["instrumental_clip_id"] = main;
        section["bpm"] = bpm;
        section["seam"] = nullptr;
        // Songs turned down in the pattern's section were turned down there, so the new section
        // starts with none rejected.
        section.erase("rejected_vocal_segments");
        if (json::value *options = section.if_contains("secondary_mains"); options && options->is_array()) {
            json::array &list = options->get_array();
            // An option for the song that already plays would be a switch to itself, so it is
            // taken out.
            const auto playing = std::remove_if(list.begin(), list.end(), [&](const json::value &option) {
                return option.is_object() && textOf(option.get_object(), "to_clip_id") == main;
            });
            list.erase(playing, list.end());
        }
        // Starts with nothing chosen by the user, whatever the pattern's cues were: the main vocal
        // on, and the borrowed ones off through the loop below.
        section["main_on"] = true;
        section["main_chosen"] = false;
        section["main_effective_cue"] = "default";
        for (const char *key : {"main_vocal_lines", "section_vocal_lines", "line_vocal_lines"}) {
            json::array *lines = linesOf(section, key);
            const bool mainLane = std::string_view(key) == "main_vocal_lines";
            for (std::size_t i = 0; lines && i < lines->size(); ++i) {
                json::object *line = (*lines)[i].if_object();
                if (!line)
                    continue;
                // Moves the line to the new section's place first. The id then gains the section's
                // index, so unit "u3" in section 12 becomes "u3-12" and a cue or advance for it
                // does not reach the pattern's section.
                shiftLine(*line, by);
                // Units are the section's own: no cue group joins them to another section.
                (*line)["segref_id"] = textOf(*line, "segref_id") + "-" + std::to_string(index);
                // Dropped because these carry over cues or silenced lines from the pattern, which
                // would contradict the default state set next.
                for (const char *cue : {"cue_group", "line_on", "line_effective_cue"})
                    line->erase(cue);
                setCue(*line, "default", *cueFlags("default", mainLane));
            }
        }
        // The pattern may have played another song, so its main vocal lines are handed to the one
        // this section plays.
        if (json::array *lines = linesOf(section, "main_vocal_lines"))
            for (json::value &line : *lines)
                if (line.is_object())
                    line.as_object()["clip_id"] = main;
        // A borrowed vocal never sings the main song's own voice.
        SectionVersion version;
        // Runs after the unit ids were renamed, so the version is keyed by the new ids that
        // applyVersion looks for. A unit that would sing `main` gets the song that follows it in
        // the directory; if there is no other song, it stays.
        for (const auto &[unit, clip] : mashesOf(section))
            if (clip == main)
                if (const auto others = vocalCandidates(mix(), section, clip); !others.empty())
                    version[unit] = others.front();
        applyVersion(section, version);
        return section;
    }

    /// A regeneration whose versions the user has neither applied nor turned down yet.
    struct Regeneration
    {
        // The section's index and not a pointer, which would go stale when the sections are
        // replaced or grow.
        std::int64_t compsegIndex = 0;
        // By seed, which is what the client sends back to choose one.
        std::map<std::int64_t, SectionVersion> versions;
    };

    // Not owned; the engine must outlive this object.
    EngineStandin &m_engine;
    // Rises with each accepted regeneration and is never set back, which keeps ids and seeds from
    // repeating.
    std::int64_t m_regenerationCount = 0;
    // By "progress_event_id". An entry leaves through applyAlternative or keepOriginal; a job the
    // client forgets stays for the life of this object.
    std::map<std::string, Regeneration> m_unsettled;
};

} // namespace

bool growMix(EngineStandin &engine, int sections)
{
    // A short-lived object is enough: what extendMix changes lives in the engine's mix, and the
    // push it queues holds the engine and not this object.
    MixEdits edits(engine);
    return !isRefusal(edits.extendMix(json::object{{"n_segments", sections}}));
}

void installMixEditAnswers(EngineStandin &engine)
{
    // The handlers live in the engine, which outlives every call of theirs.
    const auto edits = std::make_shared<MixEdits>(engine);
    // The handlers share one object, so a regeneration started by one request is found by the
    // later one that settles it. Cue requests call their method directly, outside the undo
    // history.
    engine.setHandler("set_vocal_cue", [edits](const json::object &r) { return edits->setVocalCue(r); });
    engine.setHandler("set_cue_mode", [edits](const json::object &r) { return edits->setCueMode(r); });
    // Requests that go through edit() become undo steps; the word given here is the kind that undo
    // reports back.
    engine.setHandler("extend_vocal_rect", [edits](const json::object &r) {
        return edits->edit("extend", [&](std::string &) { return edits->extend(r); });
    });
    engine.setHandler("dismiss_vocal_rect", [edits](const json::object &r) {
        // The one edit that uses the kind it is handed, to narrow it when a single line is
        // dismissed.
        return edits->edit("dismiss", [&](std::string &kind) { return edits->dismiss(r, kind); });
    });
    engine.setHandler("advance_mashup_vocal", [edits](const json::object &r) {
        return edits->edit("advance", [&](std::string &) { return edits->advance(r); });
    });
    engine.setHandler("swap_segmentref", [edits](const json::object &r) {
        return edits->edit("swap", [&](std::string &) { return edits->swap(r); });
    });
    engine.setHandler("switch_to_secondary_main", [edits](const json::object &r) {
        return edits->edit("switch_main", [&](std::string &) { return edits->switchMain(r); });
    });
    // One method serves both directions; the flag tells rejecting from restoring.
    engine.setHandler("reject_vocal_segment", [edits](const json::object &r) { return edits->rejectOrRestore(r, true); });
    engine.setHandler("restore_vocal_segment",
                      [edits](const json::object &r) { return edits->rejectOrRestore(r, false); });
    engine.setHandler("get_segmentref_alternatives", [edits](const json::object &r) { return edits->alternatives(r); });
    engine.setHandler("get_mix_overview", [edits](const json::object &) { return edits->overview(); });
    engine.setHandler("set_compseg_selected_vocals",
                      [edits](const json::object &r) { return edits->selectVocals(r); });
    engine.setHandler("undo_last_edit", [edits](const json::object &) { return edits->undo(); });
    engine.setHandler("extend_mix_forward", [edits](const json::object &r) { return edits->extendMix(r); });
    // Computing versions is not an edit, but applying one is, so just the apply request below is
    // wrapped in edit() and can be undone.
    engine.setHandler("regenerate_compseg", [edits](const json::object &r) { return edits->regenerate(r); });
    engine.setHandler("apply_compseg_alternative", [edits](const json::object &r) {
        return edits->edit("regenerate", [&](std::string &) { return edits->applyAlternative(r); });
    });
    engine.setHandler("keep_original_compseg", [edits](const json::object &r) { return edits->keepOriginal(r); });
}

} // namespace standin
