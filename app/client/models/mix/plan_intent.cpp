/*
 * Reads saved plan intents from JSON and words them for display. Reading has three outcomes: a
 * record, a success holding no record for an entry to skip, and a failure that ends the whole
 * list. The target stays as raw JSON in the record and is interpreted only when its lines are
 * built, so a mistyped target value costs its line and not the intent.
 */
#include "models/mix/plan_intent.h"

#include "generated/product_copy.h"

#include <boost/json/array.hpp>

#include <cmath>
#include <cstdio>

namespace {

// Missing, mistyped and "" all give none. Blanks are not trimmed here, unlike in target values, so
// " " counts as non-empty.
std::optional<std::string> nonEmpty(const json::object &map, std::string_view key)
{
    const auto s = jsonString(map, key);
    if (!s || s->empty())
        return std::nullopt;
    return std::string(*s);
}

// A target value counts when it is text that is not blank; the trimmed text is used.
std::optional<std::string> trimmedTarget(const json::object &target, std::string_view key)
{
    const auto s = jsonString(target, key);
    if (!s)
        return std::nullopt;
    const auto first = s->find_first_not_of(" \t\n\r\f\v");
    // Once past this check the text has a non-blank character, so the search from the end must
    // find one too. For "  ab " first is 2 and last is 3, giving two characters.
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto last = s->find_last_not_of(" \t\n\r\f\v");
    return std::string(s->substr(first, last - first + 1));
}

} // namespace

MixWire<std::optional<PlanIntentView>> PlanIntentView::fromJson(const json::value &value)
{
    using Result = MixWire<std::optional<PlanIntentView>>;
    const auto *map = value.if_object();
    if (!map)
        return std::optional<PlanIntentView>();
    auto id = nonEmpty(*map, "intent_id");
    auto type = nonEmpty(*map, "type");
    // Comes before the `created_at` check, so an entry lacking either text is skipped even when
    // its `created_at` is mistyped.
    if (!id || !type)
        return std::optional<PlanIntentView>();
    // Its value is not kept, but a mistyped one means the entry is not what we think it is.
    if (const auto *created = map->if_contains("created_at"); created && !created->is_null() && !jsonAsNumber(*created))
        return Result::failure(
            {MixWireError::Kind::Type, JsonFieldError{"created_at", "number", jsonTypeName(*created)}.text(), {}});
    PlanIntentView intent;
    intent.intentId = std::move(*id);
    intent.type = std::move(*type);
    intent.binding = std::string(jsonString(*map, "binding").value_or(""));
    // The copy uses the default memory resource, so the record does not depend on the one behind
    // the parsed document.
    if (const auto *target = jsonObject(*map, "target"))
        intent.target = json::object(*target, json::storage_ptr());
    return std::optional<PlanIntentView>(std::move(intent));
}

std::vector<std::string> PlanIntentView::targetLines(const Namer &clipNamer, const Namer &energyNamer) const
{
    // The order of the checks is the order of the lines shown. A namer is called only when its key
    // has usable text, and gets it trimmed.
    std::vector<std::string> lines;
    if (auto clip = trimmedTarget(target, "clip_id"))
        lines.push_back(clipNamer(*clip));
    if (auto artist = trimmedTarget(target, "artist"))
        lines.push_back(std::move(*artist));
    if (auto theme = trimmedTarget(target, "theme"))
        lines.push_back(std::move(*theme));
    if (auto energy = trimmedTarget(target, "energy"))
        lines.push_back(energyNamer(*energy));
    const auto from = jsonNumber(target, "from_downbeat");
    const auto to = jsonNumber(target, "to_downbeat");
    // A span needs both ends; one alone adds no line. The end is passed before the start, and as
    // both are strings the compiler would not notice a swap.
    if (from && to)
        lines.push_back(ProductCopy::mixInspectorIntentSpan(QString::fromStdString(intentDownbeatText(*to)),
                                                            QString::fromStdString(intentDownbeatText(*from)))
                            .toStdString());
    return lines;
}

MixWire<std::vector<PlanIntentView>> parsePlanIntents(const json::array &intents)
{
    std::vector<PlanIntentView> out;
    for (const auto &entry : intents) {
        auto intent = PlanIntentView::fromJson(entry);
        // The outer test is for failure, which discards the intents read so far; the inner one
        // below is for an entry to skip.
        if (!intent)
            return MixWire<std::vector<PlanIntentView>>::failure(intent.error());
        if (*intent)
            out.push_back(std::move(**intent));
    }
    return out;
}

std::string planEnergyName(std::string_view energy)
{
    if (energy == "H")
        return "High (chorus-like)";
    if (energy == "M")
        return "Medium (verse-like)";
    if (energy == "L")
        return "Low (intro, outro or break)";
    if (energy == "0")
        return "Transition point";
    return "Unknown";
}

std::string intentDownbeatText(double downbeat)
{
    char buf[64];
    // Infinities and NaN take the other branch, as do whole values from 1e15 up, which keep a
    // ".0". Output longer than the buffer is cut by snprintf, not written past it.
    if (std::isfinite(downbeat) && downbeat == std::trunc(downbeat) && std::fabs(downbeat) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", downbeat);
    else
        std::snprintf(buf, sizeof buf, "%.1f", downbeat);
    return buf;
}
