#include "models/mix/mix_segment.h"

#include "kit/json_member_cursor.h"

#include <boost/json/array.hpp>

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
        missing(key, "number");
    }
    std::optional<double> optNumber(std::string_view key) const
    {
        const auto *v = present(key);
        if (!v)
            return std::nullopt;
        if (auto d = jsonAsNumber(*v))
            return d;
        wrongType(key, "number", *v);
    }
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
    w.c = m.optNumber("c").value_or(0);
    return w;
}

std::optional<bool> laneDefaultOf(const std::optional<std::string> &lane)
{
    if (!lane)
        return std::nullopt;
    return *lane == kLaneMain;
}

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
    line->cueState = orThrow(
        cueStateFromView(m.raw("chosen"), m.raw("effective_cue"), laneDefaultOf(line->lane), m.raw("on")));
    line->coreStartDownbeat = m.optNumber("core_start_downbeat");
    line->coreEndDownbeat = m.optNumber("core_end_downbeat");
    line->cueGroup = m.optString("cue_group");
    line->transitionHalf = m.optString("transition_half");

    if (const auto *lineOn = m.present("line_on")) {
        if (!lineOn->is_bool())
            throwMixFormat("line_on is not a boolean", wireValueText(lineOn));
        const auto *on = m.raw("on");
        if (!lineOn->get_bool() && on && on->is_bool() && on->get_bool())
            line->lineCueState = CueState::Dim;
    } else if (const auto *word = m.present("line_effective_cue")) {
        line->lineCueState = orThrow(cueStateFromWire(word));
    }
    return line;
}

SecondaryMainView parseSecondary(const json::object &map)
{
    const StrictMap m(map);
    SecondaryMainView s;
    s.toClipId = m.string("to_clip_id");
    s.isTransition = m.boolean("is_transition");
    s.baseRating = m.optNumber("base_rating");
    s.originalIndex = m.optInt("original_index").value_or(0);
    s.toSegmentIndex = m.optInt("to_segment_index");
    s.toSegmentCount = m.optInt("to_segment_count");
    return s;
}

RejectedVocalSegment parseRejected(const json::object &map)
{
    const StrictMap m(map);
    return RejectedVocalSegment{m.string("clip_id"), m.intNumber("segment_index")};
}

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

MixSegmentPtr parseSegment(const json::object &map)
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
    seg->mainVocalLines = m.records<VocalLinePtr>("main_vocal_lines", true, parseLine);
    seg->sectionVocalLines = m.records<VocalLinePtr>("section_vocal_lines", true, parseLine);
    seg->lineVocalLines = m.records<VocalLinePtr>("line_vocal_lines", true, parseLine);
    seg->rejectedVocalSegments = m.records<RejectedVocalSegment>("rejected_vocal_segments", false, parseRejected);
    seg->seam = parseSeam(m.raw("seam"));
    seg->mainCue = orThrow(cueStateFromView(m.raw("main_chosen"), m.raw("main_effective_cue"), true, m.raw("main_on")));
    seg->compsegUid = m.optString("compseg_uid");
    return seg;
}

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

VocalLinePtr VocalLineView::withCue(const VocalLinePtr &line, CueState state)
{
    if (line->cueState == state)
        return line;
    auto copy = std::make_shared<VocalLineView>(*line);
    copy->cueState = state;
    return copy;
}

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

MixWire<MixSegments> parseMixSegments(const json::array &segments)
{
    return guarded<MixSegments>([&]() -> MixSegments {
        auto list = std::make_shared<MixSegmentList>();
        list->reserve(segments.size());
        for (const auto &item : segments) {
            const auto *map = item.if_object();
            if (!map)
                StrictMap::wrongType("segments", "array of objects", item);
            list->push_back(parseSegment(*map));
        }
        return list;
    });
}

int gridIdFromWire(const json::object &map)
{
    if (const auto grid = jsonInt(map, "grid_id"))
        return truncateToInt(static_cast<double>(*grid));
    return jsonBool(map, "use_alternate").value_or(false) ? 1 : 0;
}

std::optional<int> gridIdFromWireOrNull(const json::object &map)
{
    if (!jsonInt(map, "grid_id") && !jsonBool(map, "use_alternate"))
        return std::nullopt;
    return gridIdFromWire(map);
}
