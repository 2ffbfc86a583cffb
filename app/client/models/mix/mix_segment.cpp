/*
 * Turns the engine's JSON description of mix sections into immutable-style view records, along two
 * paths that share one set of rules. The map readers take parsed JSON objects through StrictMap,
 * throw MixWireFailure on the first bad value, and have guarded() turn that into a failed MixWire
 * at the public boundary. SegmentsText reads the same records directly from text and, for a
 * section it cannot take, rewinds and hands that section to the map readers. The last part
 * compares a fresh section list with the kept one and reuses the kept pointers wherever the
 * content is equal.
 */
#include "models/mix/mix_segment.h"

#include "kit/json_fast_parse.h"
#include "kit/json_member_cursor.h"
#include "kit/json_text_reader.h"

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <cstdint>

namespace {

// Strict readers over one map: a required key that is missing or null, or any present key of
// another type, throws a type failure that the public parser turns into its error.
class StrictMap
{
public:
    explicit StrictMap(const json::object &map)
        : m_members(map)
    {}

    // Treats a null value like an absent key, which is what most fields want. Use raw() where the
    // reader has to tell a sent null from a key that was not sent, as the cue flags do.
    const json::value *present(std::string_view key) const
    {
        const auto *v = find(key);
        return v && !v->is_null() ? v : nullptr;
    }
    const json::value *raw(std::string_view key) const { return find(key); }

    double number(std::string_view key) const
    {
        if (auto v = optNumber(key))
            return *v;
        // missing() does not return, so no value is needed on this path; the same holds for
        // wrongType() in the readers below.
        missing(key, "number");
    }
    // An absent or null key gives an empty optional, but a present value of another type still
    // fails the whole record: optional here means "may be left out", not "may be malformed".
    std::optional<double> optNumber(std::string_view key) const
    {
        const auto *v = present(key);
        if (!v)
            return std::nullopt;
        if (auto d = jsonAsNumber(*v))
            return d;
        wrongType(key, "number", *v);
    }
    // Goes through number(), so a missing key is reported as an expected "number" and not as an
    // integer.
    int intNumber(std::string_view key) const { return truncateToInt(number(key)); }
    std::optional<int> optInt(std::string_view key) const
    {
        if (auto d = optNumber(key))
            return truncateToInt(*d);
        return std::nullopt;
    }
    std::string string(std::string_view key) const
    {
        if (auto v = optString(key))
            return std::move(*v);
        missing(key, "string");
    }
    std::optional<std::string> optString(std::string_view key) const
    {
        const auto *v = present(key);
        if (!v)
            return std::nullopt;
        if (!v->is_string())
            wrongType(key, "string", *v);
        return std::string(v->get_string());
    }
    bool boolean(std::string_view key) const
    {
        const auto *v = present(key);
        if (!v)
            missing(key, "bool");
        if (!v->is_bool())
            wrongType(key, "bool", *v);
        return v->get_bool();
    }
    // A null pointer comes back only for an optional list that is absent or null. With `required`
    // set, both of those cases throw, while an empty array is accepted either way.
    const json::array *list(std::string_view key, bool required) const
    {
        const auto *v = present(key);
        if (!v) {
            if (required)
                missing(key, "array");
            return nullptr;
        }
        if (!v->is_array())
            wrongType(key, "array", *v);
        return &v->get_array();
    }

    // Parses a list of maps with `parse`, which may itself throw. One element that is not an
    // object, or one that fails to parse, discards the whole list, so callers get a complete
    // vector or an exception. An optional list that was not sent gives an empty vector, the same
    // as an empty one.
    template<class T, class Parse>
    std::vector<T> records(std::string_view key, bool required, Parse parse) const
    {
        std::vector<T> out;
        const auto *items = list(key, required);
        if (!items)
            return out;
        out.reserve(items->size());
        for (const auto &item : *items) {
            const auto *map = item.if_object();
            if (!map)
                wrongType(key, "array of objects", item);
            out.push_back(parse(*map));
        }
        return out;
    }

    [[noreturn]] static void missing(std::string_view key, const char *expected)
    {
        throwMixType({std::string(key), expected, "missing"});
    }
    [[noreturn]] static void wrongType(std::string_view key, const char *expected, const json::value &found)
    {
        throwMixType({std::string(key), expected, jsonTypeName(found)});
    }

private:
    // A large view asks some hundred thousand keys of small maps, most in the order the engine
    // writes them and many absent.
    const json::value *find(std::string_view key) const { return m_members.find(key); }

    JsonMemberCursor m_members;
};

// Bridges the two error styles: the cue readers return a MixWire, while the parsers here are
// written to throw. Unwrapping by exception lets a cue error leave through the same guarded() as a
// type error.
template<class T>
T orThrow(MixWire<T> value)
{
    if (!value)
        throw MixWireFailure{value.error()};
    return std::move(value).value();
}

WordTiming parseWord(const json::object &map)
{
    // The engine writes every word as {"s":…,"e":…,"c":…} with numbers: a view has tens of
    // thousands, so that shape is read at once.
    if (map.size() == 3) {
        // Only doubles in exactly this key order qualify. {"s":1.5,"e":2.5,"c":0.5} is taken here,
        // while {"s":1,"e":2.5,"c":0.5} holds an integer and goes to the strict reader below,
        // which accepts it too or throws the proper error.
        const auto *entry = map.begin();
        if (entry[0].value().is_double() && entry[1].value().is_double() && entry[2].value().is_double()
            && entry[0].key() == "s" && entry[1].key() == "e" && entry[2].key() == "c")
            return WordTiming{entry[0].value().get_double(), entry[1].value().get_double(),
                              entry[2].value().get_double()};
    }
    const StrictMap m(map);
    WordTiming w;
    w.start = m.number("s");
    w.end = m.number("e");
    // A word without "c", or with a null one, gets 0; "s" and "e" have no such default and must be
    // sent.
    w.c = m.optNumber("c").value_or(0);
    return w;
}

// Keeps three answers apart: true for the main lane, false for another lane, and empty when no
// lane was sent, so that the cue reader can tell "not main" from "unknown".
std::optional<bool> laneDefaultOf(const std::optional<std::string> &lane)
{
    if (!lane)
        return std::nullopt;
    return *lane == kLaneMain;
}

/// The line's cue from its view's flags (raw: null counts as sent).
CueState lineCueOf(const VocalLineView &line, const json::value *chosen, const json::value *effectiveCue,
                   const json::value *on)
{
    return orThrow(cueStateFromView(chosen, effectiveCue, laneDefaultOf(line.lane), on));
}

/// The per-line cue: `line_on` (not null) wins over `line_effective_cue` (not null).
std::optional<CueState> perLineCueOf(const json::value *lineOn, const json::value *on, const json::value *lineEffectiveCue)
{
    // The first branch returns in every case, so a sent line_on hides lineEffectiveCue completely.
    // With line_on false and on true the line is dimmed; with line_on true, or on false or unsent,
    // there is no per-line cue, even if line_effective_cue holds one.
    if (lineOn) {
        if (!lineOn->is_bool())
            throwMixFormat("line_on is not a boolean", wireValueText(lineOn));
        if (!lineOn->get_bool() && on && on->is_bool() && on->get_bool())
            return CueState::Dim;
        return std::nullopt;
    }
    if (lineEffectiveCue)
        return orThrow(cueStateFromWire(lineEffectiveCue));
    return std::nullopt;
}

// Reads one vocal line strictly. The order of the reads decides which error is reported when
// several keys are bad: a line lacking both "clip_id" and "text" is reported for "clip_id".
// SegmentsText::line() fills the same record from text, so a field added here must be added there
// as well.
VocalLinePtr parseLine(const json::object &map)
{
    const StrictMap m(map);
    auto line = std::make_shared<VocalLineView>();
    line->clipId = m.string("clip_id");
    line->text = m.string("text");
    line->startDownbeat = m.number("start_downbeat");
    line->endDownbeat = m.number("end_downbeat");
    line->words = m.records<WordTiming>("words", false, parseWord);
    line->wordQuality = m.optNumber("word_quality").value_or(0);
    line->lane = m.optString("lane");
    line->segrefId = m.optString("segref_id");
    line->lineIndex = m.optInt("line_index");
    line->wordSource = m.optString("word_source");
    // The lane has to be set before this call, because lineCueOf() takes the default cue from
    // line->lane.
    line->cueState = lineCueOf(*line, m.raw("chosen"), m.raw("effective_cue"), m.raw("on"));
    line->coreStartDownbeat = m.optNumber("core_start_downbeat");
    line->coreEndDownbeat = m.optNumber("core_end_downbeat");
    line->cueGroup = m.optString("cue_group");
    line->transitionHalf = m.optString("transition_half");
    // The two line_* keys come through present(), so a null counts as not sent and the next rule
    // applies. "on" stays raw, since perLineCueOf() checks its type itself.
    line->lineCueState = perLineCueOf(m.present("line_on"), m.raw("on"), m.present("line_effective_cue"));
    return line;
}

SecondaryMainView parseSecondary(const json::object &map)
{
    const StrictMap m(map);
    SecondaryMainView s;
    s.toClipId = m.string("to_clip_id");
    s.isTransition = m.boolean("is_transition");
    // Left empty when unsent so that "no rating" stays distinct from a rating of 0, unlike
    // original_index below, which falls back to 0.
    s.baseRating = m.optNumber("base_rating");
    s.originalIndex = m.optInt("original_index").value_or(0);
    s.toSegmentIndex = m.optInt("to_segment_index");
    s.toSegmentCount = m.optInt("to_segment_count");
    return s;
}

RejectedVocalSegment parseRejected(const json::object &map)
{
    const StrictMap m(map);
    // Braced initialisers run from left to right, so a bad clip_id is reported before a bad
    // segment_index.
    return RejectedVocalSegment{m.string("clip_id"), m.intNumber("segment_index")};
}

// The forgiving counterpart of StrictMap: without a map under `key` the result is empty, and
// entries that are not numbers are dropped one by one. {"a":1,"b":"x"} gives just a=1, and no
// error is raised.
NamedNumbers lenientNumberMap(const json::object &owner, std::string_view key)
{
    NamedNumbers out;
    const auto *map = jsonObject(owner, key);
    if (!map)
        return out;
    for (const auto &entry : *map) {
        if (auto d = jsonAsNumber(entry.value()))
            out.emplace_back(std::string(entry.key()), *d);
    }
    return out;
}

// No seam, or a null one, is a valid answer and gives an empty optional, while a seam of another
// type is an error. Inside the map only base_rating is strict: a string there fails the section,
// whereas an unreadable "rated" becomes false and bad entries in the two number maps are skipped.
std::optional<SeamView> parseSeam(const json::value *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    const auto *map = value->if_object();
    if (!map)
        StrictMap::wrongType("seam", "object", *value);
    SeamView seam;
    seam.ratings = lenientNumberMap(*map, "ratings");
    seam.baseRating = StrictMap(*map).optNumber("base_rating").value_or(0);
    seam.rated = jsonBool(*map, "rated").value_or(false);
    seam.thresholds = lenientNumberMap(*map, "thresholds");
    return seam;
}

// Builds one section. Line lists already read from text arrive in `lines` and are moved in without
// looking at the map; a list not supplied there is read from the map, where its key is required.
// That is how a list absent from the text still ends up as a "missing" error.
MixSegmentPtr parseSegment(const json::object &map, SectionVocalLines lines = {})
{
    const StrictMap m(map);
    auto seg = std::make_shared<MixSegmentView>();
    seg->startDownbeat = m.number("start_downbeat");
    seg->downbeats = m.number("downbeats");
    seg->instrumentalClipId = m.string("instrumental_clip_id");
    seg->isTransition = m.boolean("is_transition");
    seg->bpm = m.number("bpm");
    seg->fromClipId = m.optString("from_clip_id");
    seg->toClipId = m.optString("to_clip_id");
    seg->fromBpm = m.optNumber("from_bpm");
    seg->toBpm = m.optNumber("to_bpm");
    seg->compsegIndex = m.intNumber("compseg_index");
    seg->segmentType = m.optString("segment_type");
    seg->secondaryMains = m.records<SecondaryMainView>("secondary_mains", false, parseSecondary);
    seg->mainVocalLines = lines.main ? std::move(*lines.main)
                                     : m.records<VocalLinePtr>("main_vocal_lines", true, parseLine);
    seg->sectionVocalLines = lines.section ? std::move(*lines.section)
                                           : m.records<VocalLinePtr>("section_vocal_lines", true, parseLine);
    seg->lineVocalLines = lines.line ? std::move(*lines.line)
                                     : m.records<VocalLinePtr>("line_vocal_lines", true, parseLine);
    seg->rejectedVocalSegments = m.records<RejectedVocalSegment>("rejected_vocal_segments", false, parseRejected);
    // Passed raw because parseSeam() handles both the absent and the null case itself.
    seg->seam = parseSeam(m.raw("seam"));
    // The section's main cue has no lane key of its own, so the lane default is fixed to true, as
    // laneDefaultOf() would give for a line in the main lane.
    seg->mainCue = orThrow(cueStateFromView(m.raw("main_chosen"), m.raw("main_effective_cue"), true, m.raw("main_on")));
    seg->compsegUid = m.optString("compseg_uid");
    return seg;
}

// Runs a throwing parser and returns its result or its error. Only MixWireFailure is caught; other
// exceptions, such as a failed allocation, pass through to the caller.
template<class T, class Parse>
MixWire<T> guarded(Parse parse)
{
    try {
        return parse();
    } catch (const MixWireFailure &f) {
        return MixWire<T>::failure(f.error);
    }
}

} // namespace

MixWire<WordTiming> WordTiming::fromJson(const json::object &map)
{
    return guarded<WordTiming>([&] { return parseWord(map); });
}

MixWire<VocalLinePtr> VocalLineView::fromJson(const json::object &map)
{
    return guarded<VocalLinePtr>([&] { return parseLine(map); });
}

// Copy on write: lines are shared between views, so the given one is left untouched and a changed
// copy is returned. When the state is already right, the same pointer comes back, which lets
// callers detect "no change" by comparing pointers. `line` must not be null.
VocalLinePtr VocalLineView::withCue(const VocalLinePtr &line, CueState state)
{
    if (line->cueState == state)
        return line;
    auto copy = std::make_shared<VocalLineView>(*line);
    copy->cueState = state;
    return copy;
}

// Works like withCue() for the per-line cue; passing an empty `state` removes it.
VocalLinePtr VocalLineView::withLineCue(const VocalLinePtr &line, std::optional<CueState> state)
{
    if (line->lineCueState == state)
        return line;
    auto copy = std::make_shared<VocalLineView>(*line);
    copy->lineCueState = state;
    return copy;
}

MixWire<SecondaryMainView> SecondaryMainView::fromJson(const json::object &map)
{
    return guarded<SecondaryMainView>([&] { return parseSecondary(map); });
}

MixWire<RejectedVocalSegment> RejectedVocalSegment::fromJson(const json::object &map)
{
    return guarded<RejectedVocalSegment>([&] { return parseRejected(map); });
}

MixWire<std::optional<SeamView>> SeamView::fromJson(const json::value *value)
{
    return guarded<std::optional<SeamView>>([&] { return parseSeam(value); });
}

// A section without a segment type is neither transition friendly nor high energy.
bool MixSegmentView::isTransitionFriendly() const
{
    return segmentType && (*segmentType == "L" || *segmentType == "0");
}

bool MixSegmentView::isHighEnergy() const
{
    return segmentType && *segmentType == "H";
}

MixWire<MixSegmentPtr> MixSegmentView::fromJson(const json::object &map)
{
    return guarded<MixSegmentPtr>([&] { return parseSegment(map); });
}

namespace {

// An element that is not an object is reported under the key "segments", since it has no key of
// its own.
MixSegmentPtr parseSegmentItem(const json::value &item, SectionVocalLines lines = {})
{
    const auto *map = item.if_object();
    if (!map)
        StrictMap::wrongType("segments", "array of objects", item);
    return parseSegment(*map, std::move(lines));
}

} // namespace

// Reads one section on its own. SegmentsText uses it twice: with `lines` filled, to finish a
// section whose vocal lists it has read, and with `lines` empty, to read a declined section again
// in full.
MixWire<MixSegmentPtr> readMixSegment(const json::value &item, SectionVocalLines lines)
{
    return guarded<MixSegmentPtr>([&] { return parseSegmentItem(item, std::move(lines)); });
}

// All or nothing: the first bad section throws out of the loop and its error becomes the result,
// so a partial list is not handed out.
MixWire<MixSegments> parseMixSegments(const json::array &segments)
{
    return guarded<MixSegments>([&]() -> MixSegments {
        auto list = std::make_shared<MixSegmentList>();
        list->reserve(segments.size());
        for (const auto &item : segments)
            list->push_back(parseSegmentItem(item));
        return list;
    });
}

// A readable grid_id wins over the boolean use_alternate. {"grid_id":2,"use_alternate":true} gives
// 2, {"use_alternate":true} gives 1, and a map with neither gives 0.
int gridIdFromWire(const json::object &map)
{
    if (const auto grid = jsonInt(map, "grid_id"))
        return truncateToInt(static_cast<double>(*grid));
    return jsonBool(map, "use_alternate").value_or(false) ? 1 : 0;
}

// Tells "grid 0" from "nothing sent", which gridIdFromWire() cannot do, since it answers 0 for
// both.
std::optional<int> gridIdFromWireOrNull(const json::object &map)
{
    if (!jsonInt(map, "grid_id") && !jsonBool(map, "use_alternate"))
        return std::nullopt;
    return gridIdFromWire(map);
}

// ---- straight from the text ----
//
// A large view holds thousands of lines and tens of thousands of words; building general values for
// them only to read each once costs more than the reading. Sections are read here token by token
// into the same records. Whatever is not the engine's usual shape (a null where a value is required,
// a value of another type, a repeated key that makes a first value moot, a malformed cue) makes the
// section be read again through the general parser and the map readers above, so that every answer,
// failures included, is theirs.

namespace {

/// A section this reader leaves to the map readers.
struct Declined
{};

/// A value kept as the general parser would give it, for the readers that take values; absent until
/// sent.
struct RawValue
{
    explicit RawValue(const json::storage_ptr &storage)
        : value(storage)
    {}
    // sent() and notNull() mirror StrictMap's raw() and present(), so the cue helpers receive the
    // same pointers on both reading paths.
    [[nodiscard]] const json::value *sent() const { return present ? &value : nullptr; }
    [[nodiscard]] const json::value *notNull() const { return present && !value.is_null() ? &value : nullptr; }
    json::value value;
    bool present = false;
};

// Token reader for the section list. Any surprise inside a section is thrown as Declined and
// caught in list(), which then reads that section through the map readers. The scratch vectors are
// reused from line to line and list to list, so one instance serves one read at a time.
class SegmentsText
{
    // Containers open inside the list at each level this reader takes apart: what a value found
    // there may still open is the rest of the budget.
    static constexpr std::size_t kInList = 1;    // the list
    static constexpr std::size_t kInSection = 2; // and a section map
    static constexpr std::size_t kInLine = 4;    // and a line list and a line map
    static constexpr std::size_t kInWord = 6;    // and a word list and a word map

public:
    SegmentsText(JsonTextReader &reader, std::size_t depthLeft)
        : m_r(reader)
        , m_depthLeft(depthLeft)
    {}

    // Has three outcomes: an empty optional when the text cannot be read here as a list, a failed
    // MixWire when a section breaks the rules, and otherwise the finished list.
    std::optional<MixWire<MixSegments>> list()
    {
        // Requiring room for the deepest level up front keeps the unsigned subtractions
        // `m_depthLeft - kIn…` from wrapping round to a huge budget.
        if (m_depthLeft < kInWord || !m_r.take('['))
            return std::nullopt;
        auto list = std::make_shared<MixSegmentList>();
        std::optional<MixWireError> failure;
        if (m_r.take(']'))
            return MixWire<MixSegments>(std::move(list));
        do {
            m_r.skipSpace();
            // Remembered so that a section abandoned halfway can be read again from its first
            // character.
            const char *start = m_r.at();
            if (failure) {
                // The list fails at its first bad section; the rest need only be well-formed.
                if (!m_r.skipValue(m_depthLeft - kInList))
                    return std::nullopt;
                // In a do-while loop `continue` jumps to the condition, so the comma after the
                // skipped value is still consumed.
                continue;
            }
            MixSegmentPtr section;
            // Both handlers are empty on purpose: either exception leaves `section` null, and the
            // block below then settles the matter with the map readers. A MixWireFailure can come
            // from the cue helpers, and its error is dropped because the second reading decides
            // which one is reported.
            try {
                section = segment();
            } catch (const Declined &) {
            } catch (const MixWireFailure &) {
            }
            if (!section) {
                m_r.rewind(start);
                auto item = generalValue(m_depthLeft - kInList);
                if (!item)
                    return std::nullopt;
                auto read = readMixSegment(*item);
                if (!read) {
                    // The loop goes on after a failure because broken JSON further along must
                    // still turn the answer into an empty optional rather than this error.
                    failure = read.error();
                    continue;
                }
                section = std::move(*read);
            }
            list->push_back(std::move(section));
        } while (m_r.take(','));
        if (!m_r.take(']'))
            return std::nullopt;
        if (failure)
            return MixWire<MixSegments>::failure(std::move(*failure));
        return MixWire<MixSegments>(std::move(list));
    }

private:
    [[noreturn]] static void decline() { throw Declined{}; }
    void expect(bool ok)
    {
        if (!ok)
            decline();
    }

    /// The general value at the cursor, in the reader's own storage; null when it is not JSON.
    std::optional<json::value> generalValue(std::size_t depthLeft)
    {
        // skipValue() goes first: it enforces the depth budget and finds where the value ends, so
        // that the parser is given exactly that stretch of text.
        const char *start = m_r.at();
        if (!m_r.skipValue(depthLeft))
            return std::nullopt;
        auto value = parseJsonFast(m_r.between(start, m_r.at()), m_storage);
        if (!value)
            return std::nullopt;
        return std::move(*value);
    }

    // The view may point into room the reader uses again, so a key needed after its value is read
    // has to be copied first, as segment() does.
    std::string_view key()
    {
        std::string_view k;
        expect(m_r.key(k));
        return k;
    }
    /// Calls `member` with each key of the map at the cursor, the cursor on its value.
    template<class Member>
    void members(Member member)
    {
        // `member` has to consume exactly one value each time; otherwise the next comma or closing
        // brace is not found and the section is declined. Repeated keys are passed on as they
        // come, so the callback's last assignment wins.
        expect(m_r.take('{'));
        if (m_r.take('}'))
            return;
        do {
            member(key());
        } while (m_r.take(','));
        expect(m_r.take('}'));
    }
    template<class Item>
    void items(Item item)
    {
        expect(m_r.take('['));
        if (m_r.take(']'))
            return;
        do {
            item();
        } while (m_r.take(','));
        expect(m_r.take(']'));
    }
    void skip(std::size_t depthLeft) { expect(m_r.skipValue(depthLeft)); }
    bool null()
    {
        // Once the value starts with 'n' it must be the full word null; anything else declines and
        // is not reported as "not null", because the cursor may already have moved.
        if (m_r.peek() != 'n')
            return false;
        expect(m_r.literal("null"));
        return true;
    }
    double number()
    {
        m_r.skipSpace();
        JsonTextReader::Number n;
        expect(!m_r.atEnd() && m_r.number(n));
        return n.asDouble();
    }
    std::optional<double> optNumber()
    {
        if (null())
            return std::nullopt;
        return number();
    }
    // Takes the opening quote here and leaves the rest to text(). The view is good only until the
    // next read, so callers copy it into a string straight away.
    std::string_view string()
    {
        std::string_view s;
        expect(m_r.take('"') && m_r.text(s));
        return s;
    }
    std::optional<std::string> optString()
    {
        if (null())
            return std::nullopt;
        return std::string(string());
    }
    /// A value a cue reader takes as the general parser gives it; maps and lists are not cue values.
    void raw(RawValue &slot)
    {
        // Each branch replaces what the slot held, so a repeated key keeps its last value. The
        // three number kinds are stored apart, so the cue readers see an integer as an integer and
        // not as a double.
        json::value &v = slot.value;
        switch (m_r.peek()) {
        case '"':
            v.emplace_string().assign(string());
            break;
        case 't':
            expect(m_r.literal("true"));
            v.emplace_bool() = true;
            break;
        case 'f':
            expect(m_r.literal("false"));
            v.emplace_bool() = false;
            break;
        case 'n':
            expect(m_r.literal("null"));
            v.emplace_null();
            break;
        case '{':
        case '[':
            decline();
        default: {
            JsonTextReader::Number n;
            expect(m_r.number(n));
            switch (n.kind) {
            case JsonTextReader::Number::Kind::Int64:
                v.emplace_int64() = n.int64;
                break;
            case JsonTextReader::Number::Kind::UInt64:
                v.emplace_uint64() = n.uint64;
                break;
            case JsonTextReader::Number::Kind::Double:
                v.emplace_double() = n.real;
                break;
            }
        }
        }
        slot.present = true;
    }

    // Accepts the keys in any order. A word without "s" or "e" is declined, and the map readers
    // then report which key was lacking; a null there declines as well, since number() does not
    // take it.
    WordTiming word()
    {
        WordTiming w;
        bool start = false;
        bool end = false;
        members([&](std::string_view k) {
            if (k.size() == 1 && k[0] == 's') {
                w.start = number();
                start = true;
            } else if (k.size() == 1 && k[0] == 'e') {
                w.end = number();
                end = true;
            } else if (k.size() == 1 && k[0] == 'c') {
                w.c = optNumber().value_or(0);
            } else {
                skip(m_depthLeft - kInWord);
            }
        });
        expect(start && end);
        return w;
    }

    void line(VocalLineView &read)
    {
        VocalLineView *const line = &read;
        bool clipId = false;
        bool text = false;
        bool start = false;
        bool end = false;
        // The cue values are only collected during the loop and judged after it: "lane" may come
        // after "chosen" in the text, and the cue depends on both.
        RawValue chosen(m_storage), effectiveCue(m_storage), on(m_storage), lineOn(m_storage),
            lineEffectiveCue(m_storage);
        members([&](std::string_view k) {
            // Sorting by key length first leaves at most two comparisons for a key. A new key must
            // go under the case of its exact length, or it is skipped as unknown. A `break` leads
            // to the skip below the switch, while a handled key returns from the lambda.
            switch (k.size()) {
            case 2:
                if (k == "on")
                    return raw(on);
                break;
            case 4:
                if (k == "text") {
                    line->text = string();
                    text = true;
                    return;
                }
                if (k == "lane")
                    return void(line->lane = optString());
                break;
            case 5:
                if (k == "words") {
                    // Cleared here so that neither the previous line's words nor those of a
                    // repeated "words" key remain; a null list therefore ends as an empty one.
                    m_words.clear();
                    if (!null())
                        items([&] { m_words.push_back(word()); });
                    line->words.assign(m_words.begin(), m_words.end()); // one block of the exact size
                    return;
                }
                break;
            case 6:
                if (k == "chosen")
                    return raw(chosen);
                break;
            case 7:
                if (k == "clip_id") {
                    line->clipId = string();
                    clipId = true;
                    return;
                }
                if (k == "line_on")
                    return raw(lineOn);
                break;
            case 9:
                if (k == "segref_id")
                    return void(line->segrefId = optString());
                if (k == "cue_group")
                    return void(line->cueGroup = optString());
                break;
            case 10:
                if (k == "line_index") {
                    const auto index = optNumber();
                    line->lineIndex = index ? std::optional<int>(truncateToInt(*index)) : std::nullopt;
                    return;
                }
                break;
            case 11:
                if (k == "word_source")
                    return void(line->wordSource = optString());
                break;
            case 12:
                if (k == "end_downbeat") {
                    line->endDownbeat = number();
                    end = true;
                    return;
                }
                if (k == "word_quality")
                    return void(line->wordQuality = optNumber().value_or(0));
                break;
            case 13:
                if (k == "effective_cue")
                    return raw(effectiveCue);
                break;
            case 14:
                if (k == "start_downbeat") {
                    line->startDownbeat = number();
                    start = true;
                    return;
                }
                break;
            case 15:
                if (k == "transition_half")
                    return void(line->transitionHalf = optString());
                break;
            case 17:
                if (k == "core_end_downbeat")
                    return void(line->coreEndDownbeat = optNumber());
                break;
            case 18:
                if (k == "line_effective_cue")
                    return raw(lineEffectiveCue);
                break;
            case 19:
                if (k == "core_start_downbeat")
                    return void(line->coreStartDownbeat = optNumber());
                break;
            default:
                break;
            }
            skip(m_depthLeft - kInLine);
        });
        // Checks the same four keys that parseLine() demands. The flags are needed because an
        // empty text or a downbeat of 0 is a valid value and cannot stand for "not sent".
        expect(clipId && text && start && end);
        line->cueState = lineCueOf(*line, chosen.sent(), effectiveCue.sent(), on.sent());
        line->lineCueState = perLineCueOf(lineOn.notNull(), on.sent(), lineEffectiveCue.notNull());
    }

    // Reads one vocal line list. A null in place of the list is declined, as the list is required.
    VocalLineList lines()
    {
        m_lines.clear();
        // line() fills the new element in place. The reference stays valid because reading a line
        // adds to m_words, not to m_lines.
        items([&] { line(m_lines.emplace_back()); });
        VocalLineList list;
        if (m_lines.empty())
            return list;
        // A list's lines share one block: a view has thousands, and each of its own would be one
        // more allocation to make and free. A line kept alone keeps its block.
        const auto block = std::make_shared<VocalLineView[]>(m_lines.size());
        list.reserve(m_lines.size());
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            block[i] = std::move(m_lines[i]);
            // Uses the aliasing form of shared_ptr: it points at one line but shares ownership of
            // the whole array, so the block lives as long as any of its lines is held.
            list.emplace_back(block, &block[i]);
        }
        return list;
    }

    /// A section whose line lists are read here and whose other members go through the map reader.
    MixSegmentPtr segment()
    {
        // Gathers what is not a vocal line list, in any key order. If one of the three lists is
        // not in the text, its slot stays empty and readMixSegment() looks for it in this object,
        // fails, and the section is declined.
        json::object others(m_storage);
        SectionVocalLines sectionLines;
        std::string name;
        members([&](std::string_view k) {
            if (k == "main_vocal_lines")
                return void(sectionLines.main = lines());
            if (k == "section_vocal_lines")
                return void(sectionLines.section = lines());
            if (k == "line_vocal_lines")
                return void(sectionLines.line = lines());
            name.assign(k); // reading the value may reuse the room the key was decoded into
            auto value = generalValue(m_depthLeft - kInSection);
            expect(value.has_value());
            // The last of several equal keys wins, whether in this object or in the line lists
            // above.
            others.insert_or_assign(name, std::move(*value));
        });
        // The error of this attempt is not passed on: declining makes list() read the original
        // text again, so the reported failure comes from a section parsed as a whole.
        auto section = readMixSegment(json::value(std::move(others)), std::move(sectionLines));
        if (!section)
            decline();
        return std::move(*section);
    }

    JsonTextReader &m_r;
    const std::size_t m_depthLeft;
    // Lists are gathered here first and then copied once at their size.
    std::vector<WordTiming> m_words;
    std::vector<VocalLineView> m_lines;
    // What is read through the general parser is dropped with the reader.
    json::monotonic_resource m_resource;
    // Must be declared after m_resource, which it points to without owning it: it is built second
    // and destroyed first. The resource releases its memory only at the end, so values from all
    // sections pile up until the reader goes away.
    json::storage_ptr m_storage{&m_resource};
};

} // namespace

// On an empty result the cursor may already have moved into the list, so a caller that wants to
// try another way has to go back to its own starting point.
std::optional<MixWire<MixSegments>> readMixSegmentsText(JsonTextReader &reader, std::size_t depthLeft)
{
    return SegmentsText(reader, depthLeft).list();
}

// ---- a newer view over the kept one ----

namespace {

// The pointer test comes first because lines shared by an earlier merge are often the same object,
// which spares the full comparison. It also makes two null pointers equal, while one null and one
// line differ.
bool sameLine(const VocalLinePtr &a, const VocalLinePtr &b)
{
    return a == b || (a && b && *a == *b);
}

bool sameLines(const VocalLineList &a, const VocalLineList &b)
{
    // The form with both end iterators also compares the lengths, so a list that merely begins
    // like the other is not equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameLine);
}

/// Everything of a section but its line lists.
bool sameSectionFacts(const MixSegmentView &a, const MixSegmentView &b)
{
    // Must cover every field that parseSegment() fills besides the line lists. A field left out
    // here would let a section that changed only in that field be replaced by the old one, and the
    // change would be lost.
    return a.startDownbeat == b.startDownbeat && a.downbeats == b.downbeats && a.compsegIndex == b.compsegIndex
           && a.isTransition == b.isTransition && a.bpm == b.bpm && a.mainCue == b.mainCue
           && a.instrumentalClipId == b.instrumentalClipId && a.fromClipId == b.fromClipId
           && a.toClipId == b.toClipId && a.fromBpm == b.fromBpm && a.toBpm == b.toBpm
           && a.segmentType == b.segmentType && a.compsegUid == b.compsegUid && a.secondaryMains == b.secondaryMains
           && a.rejectedVocalSegments == b.rejectedVocalSegments && a.seam == b.seam;
}

/// The lines of `next` with each one equal to the kept line at its place taken from `kept`.
void shareLines(const VocalLineList &kept, VocalLineList &next)
{
    // Compares by position only. With kept lines A, B and new lines A, C, the first is shared;
    // with X, A, B nothing is, because each line has moved by one place. That costs memory but not
    // correctness, as the new lines simply stay.
    for (std::size_t i = 0; i < next.size() && i < kept.size(); ++i) {
        if (sameLine(kept[i], next[i]))
            next[i] = kept[i];
    }
}

} // namespace

bool sameSectionContent(const MixSegmentView &a, const MixSegmentView &b)
{
    return sameSectionFacts(a, b) && sameLines(a.mainVocalLines, b.mainVocalLines)
           && sameLines(a.sectionVocalLines, b.sectionVocalLines) && sameLines(a.lineVocalLines, b.lineVocalLines);
}

// Returns a list equal in content to `next` that reuses as many objects of `kept` as possible, so
// that holders can spot changes by pointer. If nothing changed, `kept` itself is returned; if
// there is nothing to compare, `next` comes back as it is.
MixSegments shareUnchangedSections(const MixSegments &kept, MixSegments next)
{
    if (!kept || !next || kept == next || kept->empty())
        return next;
    const MixSegmentList &old = *kept;
    // Sections are matched by place: an edit keeps every other section where it was, and a section
    // that moved has other times and index anyway.
    const auto counterpart = [&](std::size_t i, const MixSegmentView &section) -> const MixSegmentPtr * {
        // Two sections that both lack a uid also match here. That is harmless, since a match only
        // nominates a candidate and the content is compared afterwards.
        return i < old.size() && old[i]->compsegUid == section.compsegUid ? &old[i] : nullptr;
    };
    // Copies the pointers into a new list, so `next` and its sections are not altered for others
    // who hold them.
    auto list = std::make_shared<MixSegmentList>(*next);
    // Starts false when the lengths differ: if the last section was removed, all remaining ones
    // may match and yet `kept` must not be returned.
    bool allKept = list->size() == old.size();
    for (std::size_t i = 0; i < list->size(); ++i) {
        MixSegmentPtr &section = (*list)[i];
        const MixSegmentPtr *match = counterpart(i, *section);
        if (!match) {
            allKept = false;
            continue;
        }
        const MixSegmentView &before = **match;
        if (sameSectionContent(before, *section)) {
            section = *match;
        } else {
            // A changed section still keeps the lines that did not change.
            auto shared = std::make_shared<MixSegmentView>(*section);
            // These calls write into the fresh copy made above, not into the section that `next`
            // still refers to.
            shareLines(before.mainVocalLines, shared->mainVocalLines);
            shareLines(before.sectionVocalLines, shared->sectionVocalLines);
            shareLines(before.lineVocalLines, shared->lineVocalLines);
            section = std::move(shared);
        }
        // Compares pointers, so a section counts as kept only if it was actually replaced by the
        // old object. With three sections and a change in the second, the result is a new list
        // holding old, new, old.
        allKept = allKept && section == old[i];
    }
    if (allKept)
        return kept;
    return list;
}
