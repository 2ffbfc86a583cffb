/*
 * Reads the engine's mashup snapshot and its active transition into plain view structs. A snapshot
 * is read from the top down, from the state to its references and on to their candidates, and a
 * mistyped text or number at any of these levels throws out of fromEngineState, so no partial
 * snapshot is returned. Lists, maps and flags use readers that simply yield nothing. The
 * transition functions keep to those lenient readers throughout.
 */
#include "models/mix/mashup_state.h"

#include "models/mix/mix_wire_error.h"

namespace {

// Missing and null both give nullptr, so the optional readers below complain just about a value
// that is there with the wrong type.
const json::value *present(const json::object &obj, std::string_view key)
{
    const auto *value = jsonMember(obj, key);
    return value && !value->is_null() ? value : nullptr;
}

// The optional readers end on this call without a return statement, so it must keep throwing.
[[noreturn]] void mistyped(std::string_view key, const char *expected, const json::value &found)
{
    throw MashupWireError(wrongTypeText(key, expected, found));
}

std::optional<QString> optionalString(const json::object &obj, std::string_view key)
{
    const auto *value = present(obj, key);
    if (!value)
        return std::nullopt;
    if (const auto *text = value->if_string())
        return toQString(*text);
    mistyped(key, "a string", *value);
}

std::optional<double> optionalNumber(const json::object &obj, std::string_view key)
{
    const auto *value = present(obj, key);
    if (!value)
        return std::nullopt;
    if (const auto number = jsonAsNumber(*value))
        return number;
    mistyped(key, "a number", *value);
}

// Any number is accepted and goes through truncateToInt, so a real such as 2.0 is not refused; a
// value that is not a number throws in optionalNumber.
std::optional<int> optionalInt(const json::object &obj, std::string_view key)
{
    const auto number = optionalNumber(obj, key);
    return number ? std::optional<int>(truncateToInt(*number)) : std::nullopt;
}

QStringList artistsOf(const json::object &obj)
{
    QStringList artists;
    if (const auto *list = jsonArray(obj, "artists")) {
        // An entry that is not text is kept as its JSON encoding, so the list keeps its length and
        // order.
        for (const auto &entry : *list)
            artists.append(entry.is_string() ? toQString(entry.get_string()) : toQString(encodeJson(entry)));
    }
    return artists;
}

MashupRatings ratingsOf(const json::object &obj)
{
    MashupRatings ratings;
    for (const auto &entry : obj) {
        // A rating of another type is passed over here, whereas optionalNumber would throw and
        // lose the whole snapshot.
        if (const auto number = jsonAsNumber(entry.value()))
            ratings.values[toQString(entry.key())] = *number;
    }
    return ratings;
}

std::optional<MashupRatings> optionalRatings(const json::object &obj)
{
    const auto *map = jsonObject(obj, "ratings");
    // A map without usable numbers still gives a value with no entries, which differs from having
    // no ratings map.
    return map ? std::optional<MashupRatings>(ratingsOf(*map)) : std::nullopt;
}

// The record type follows from what `parse` returns. Order is kept but entries that are not maps
// are dropped, so positions can shift: a map, a 5 and a map give two records, the second from wire
// index 2. An exception from `parse` abandons the whole list.
template<class Parse>
auto mapsOf(const json::object &obj, std::string_view key, Parse parse)
{
    std::vector<decltype(parse(std::declval<const json::object &>()))> records;
    if (const auto *list = jsonArray(obj, key)) {
        for (const auto &entry : *list) {
            if (const auto *map = entry.if_object())
                records.push_back(parse(*map));
        }
    }
    return records;
}

// The stem and shift are read without being stored because the read itself is the type check;
// dropping those calls would accept snapshots that now throw.
MashupCandidateView candidateOf(const json::object &obj)
{
    MashupCandidateView candidate;
    candidate.clipId = optionalString(obj, "clip_id").value_or(QString());
    candidate.segmentIndex = optionalInt(obj, "segment_index").value_or(0);
    candidate.ratings = optionalRatings(obj);
    candidate.baseRating = optionalNumber(obj, "base_rating");
    candidate.rating = optionalNumber(obj, "rating");
    candidate.ratingBoost = optionalNumber(obj, "rating_boost");
    // An absent flag compares unequal to true, so it reads as false.
    candidate.isSelected = jsonBool(obj, "is_selected") == true;
    candidate.isVetoed = jsonBool(obj, "is_vetoed") == true;
    candidate.runnerUpAnnotation = optionalString(obj, "runner_up_annotation").value_or(QString());
    candidate.title = optionalString(obj, "title").value_or(QString()).trimmed();
    candidate.artists = artistsOf(obj);
    (void)optionalString(obj, "stem");
    (void)optionalNumber(obj, "shift");
    return candidate;
}

// A `segment_index` or `downbeats` of the wrong type throws although neither value is kept.
MashupRefView referenceOf(const json::object &obj)
{
    MashupRefView ref;
    ref.clipId = optionalString(obj, "clip_id").value_or(QString());
    ref.stem = optionalString(obj, "stem").value_or(QString());
    ref.shift = optionalInt(obj, "shift").value_or(0);
    ref.offsetInCompseg = optionalNumber(obj, "offset_in_compseg").value_or(0);
    if (const auto *considered = jsonObject(obj, "candidates_considered")) {
        // The total stays optional and is independent of the list, whose size may differ from it.
        ref.candidatesConsidered = CandidatesConsideredView{optionalInt(*considered, "total_considered"),
                                                            mapsOf(*considered, "candidates", candidateOf)};
    }
    // A title of spaces alone ends up equal to a missing one.
    ref.title = optionalString(obj, "title").value_or(QString()).trimmed();
    ref.artists = artistsOf(obj);
    (void)optionalNumber(obj, "segment_index");
    (void)optionalNumber(obj, "downbeats");
    (void)optionalRatings(obj);
    return ref;
}

CompSegView compsegOf(const json::object &obj)
{
    (void)optionalNumber(obj, "start_downbeat");
    (void)optionalNumber(obj, "downbeats");
    // Stands in when there is no main map, so the checks below find no keys and pass. It is static
    // and both branches are lvalues, so the reference binds without copying a map.
    static const json::object kEmpty;
    const auto *main = jsonObject(obj, "main");
    const json::object &mainMap = main ? *main : kEmpty;
    for (const char *key : {"kind", "clip_id", "segment_label", "from_clip_id", "to_clip_id"})
        (void)optionalString(mainMap, key);
    for (const char *key : {"segment_index", "from_segment_index", "to_segment_index"})
        (void)optionalNumber(mainMap, key);
    // The result has no fields; what the caller learns is that the optional holding it is set,
    // meaning a section map was sent.
    return {};
}

} // namespace

// Looks at keys and not values, so `compseg` set to null still counts. Ask this before
// fromEngineState, which turns a state with none of these keys into index 0 and no references,
// just like a real but idle snapshot.
bool MashupObservabilityState::isCarriedBy(const json::object &state)
{
    return state.contains("compseg_index") || state.contains("compseg") || state.contains("active_mashup_refs");
}

MashupObservabilityState MashupObservabilityState::fromEngineState(const json::object &state)
{
    MashupObservabilityState result;
    result.compsegIndex = optionalInt(state, "compseg_index").value_or(0);
    if (const auto *compseg = jsonObject(state, "compseg"))
        result.compseg = compsegOf(*compseg);
    result.activeMashupRefs = mapsOf(state, "active_mashup_refs", referenceOf);
    return result;
}

std::optional<QString> LiveTransition::idFromWire(const json::object &map)
{
    auto id = jsonQString(map, "transition_id");
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

std::optional<LiveTransition> LiveTransition::fromWire(const json::object &map)
{
    auto id = idFromWire(map);
    if (!id)
        return std::nullopt;
    // Uses jsonNumber and not optionalInt, which would throw: a mistyped index is simply left
    // unset and the transition is still reported.
    auto compseg = [&](std::string_view key) -> std::optional<int> {
        const auto number = jsonNumber(map, key);
        return number ? std::optional<int>(truncateToInt(*number)) : std::nullopt;
    };
    return LiveTransition{*id, compseg("source_compseg_idx"), compseg("target_compseg_idx"),
                          jsonQString(map, "mashup_type")};
}

QString LiveTransition::text() const
{
    const auto index = [](std::optional<int> value) {
        return value ? QString::number(*value) : QStringLiteral("null");
    };
    // The multi-argument form fills all places in one pass, so an id that itself contains "%2" is
    // printed as it is. Chained calls would substitute into it.
    return QStringLiteral("LiveTransition(%1, %2→%3, %4)")
        .arg(transitionId, index(sourceCompseg), index(targetCompseg), mashupType.value_or(QStringLiteral("null")));
}

ActiveTransitionRead readActiveTransition(const json::value *value)
{
    if (!value || value->is_null())
        return {true, std::nullopt};
    const auto *map = value->if_object();
    // Text or an empty map gives `none` false with no transition, which a caller can tell apart
    // from the null case above.
    return {false, map ? LiveTransition::fromWire(*map) : std::nullopt};
}
