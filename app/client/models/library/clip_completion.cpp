/*
 * Turns the host's JSON completion record into a ClipCompletion and back again. Reading takes two
 * passes: firstProblem checks the shape of the record and names the first bad part, and when it
 * finds none, fromWire copies the values and dereferences the required ones without testing them
 * again. The two passes must change together, because a member read with a bare * needs its check
 * in firstProblem. A record that fails comes back with just its error text, and toWire writes such
 * a record as an object with that one key.
 */
#include "models/library/clip_completion.h"

#include "kit/json_member_cursor.h"
#include "models/library/wire_texts.h"

#include <cmath>

namespace {

ClipCompletion errorRecord(QString text)
{
    ClipCompletion c;
    c.error = std::move(text);
    return c;
}

using Map = JsonMemberCursor;

const json::value *memberAt(const Map &m, std::string_view key)
{
    return m.find(key);
}

const json::object *objectAt(const Map &m, std::string_view key)
{
    return m.object(key);
}

const json::array *arrayAt(const Map &m, std::string_view key)
{
    return m.array(key);
}

std::optional<bool> boolAt(const Map &m, std::string_view key)
{
    return m.boolean(key);
}

std::optional<double> numberAt(const Map &m, std::string_view key)
{
    return m.number(key);
}

std::optional<QString> textAt(const Map &m, std::string_view key)
{
    const auto text = m.string(key);
    return text ? std::optional(repeatedText(*text)) : std::nullopt;
}

// Absent and null both pass, so this is the check for optional members: a "tier" of null is fine,
// a "tier" of 5 is a problem when the test is is_string. The test is a pointer to a json::value
// method, so one helper serves several types.
bool presentNot(const Map &obj, std::string_view key, bool (json::value::*is)() const noexcept)
{
    const json::value *v = memberAt(obj, key);
    return v && !v->is_null() && !(v->*is)();
}

bool isNumber(const json::value &v)
{
    return v.is_number();
}

// The same rule as presentNot, for numbers: null passes, but digits sent as text do not.
bool presentNotNumber(const Map &obj, std::string_view key)
{
    const json::value *v = memberAt(obj, key);
    return v && !v->is_null() && !isNumber(*v);
}

// The check for required texts: unlike presentNot, it fails on an absent or null member.
bool isText(const Map &obj, std::string_view key)
{
    const json::value *v = memberAt(obj, key);
    return v && v->is_string();
}

// Anything that is not an array gives an empty list. For "shortfall_stages", which firstProblem
// does not look at, a wrong type is therefore dropped without an error.
QStringList textList(const json::value *v)
{
    if (v && v->is_array())
        return repeatedTextList(v->get_array());
    return {};
}

const json::object kEmpty;

// Lets callers look up inner members without testing the outer object first. A missing object
// reads as an empty one, so its optional members come out as none.
Map mapOr(const Map &obj, std::string_view key)
{
    const json::object *m = objectAt(obj, key);
    return Map(m ? *m : kEmpty);
}

std::optional<QString> optionalText(const Map &obj, std::string_view key)
{
    return textAt(obj, key);
}

// Drops the fraction towards zero, so 2.9 gives 2. NaN, infinities and sizes from 9.2e18 up give
// 0, because casting a double outside the int64 range (about 9.22e18) is undefined.
std::int64_t truncated(double d)
{
    if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
        return 0;
    return static_cast<std::int64_t>(d);
}

/// The name of the first part that is missing or mistyped, or none.
std::optional<const char *> firstProblem(const Map &m)
{
    // The objects are checked before their members. Otherwise mapOr would stand an empty object in
    // for a missing "stems", and the problem would be reported as "state".
    if (!objectAt(m, "stems"))
        return "stems";
    if (!objectAt(m, "transcript"))
        return "transcript";
    if (!objectAt(m, "vocal_lines"))
        return "vocal_lines";
    if (!objectAt(m, "steering"))
        return "steering";
    if (!objectAt(m, "not_before"))
        return "not_before";
    if (presentNot(m, "analysis_upgrade_available", &json::value::is_bool))
        return "analysis_upgrade_available";
    if (!boolAt(m, "features"))
        return "features";
    if (!arrayAt(m, "needs"))
        return "needs";
    const Map stems = mapOr(m, "stems");
    const Map notBefore = mapOr(m, "not_before");
    if (presentNot(stems, "capability_ok", &json::value::is_bool))
        return "capability_ok";
    if (presentNotNumber(notBefore, "when"))
        return "when";
    // Absent or null means nothing is pending. Once the object is there, "requested_at",
    // "attempts" and "expired" become required, since fromWire dereferences all three.
    if (const json::value *cp = memberAt(m, "cloud_pending"); cp && !cp->is_null()) {
        if (!cp->is_object())
            return "cloud_pending";
        const Map p(cp->get_object());
        const json::value *requested = memberAt(p, "requested_at");
        if (!requested || !isNumber(*requested))
            return "requested_at";
        if (presentNotNumber(p, "next_check_at"))
            return "next_check_at";
        const json::value *attempts = memberAt(p, "attempts");
        // Both forms are accepted here and become one count in fromWire.
        if (!attempts || !(isNumber(*attempts) || attempts->is_array()))
            return "attempts";
        if (!boolAt(p, "expired"))
            return "expired";
    }
    if (!isText(m, "tier"))
        return "tier";
    if (!isText(stems, "state"))
        return "state";
    if (presentNot(stems, "tier", &json::value::is_string))
        return "tier";
    if (presentNot(stems, "capability_note", &json::value::is_string))
        return "capability_note";
    const Map transcript = mapOr(m, "transcript");
    if (!isText(transcript, "status"))
        return "status";
    if (!isText(transcript, "source"))
        return "source";
    // The name comes back without its parent, so "source" can mean the transcript, the vocal lines
    // or the steering.
    if (!isText(mapOr(m, "vocal_lines"), "source"))
        return "source";
    const Map steering = mapOr(m, "steering");
    if (!isText(steering, "source"))
        return "source";
    if (presentNot(steering, "shortfall_reason", &json::value::is_string))
        return "shortfall_reason";
    if (presentNot(steering, "shortfall_code", &json::value::is_string))
        return "shortfall_code";
    if (!isText(m, "owed_by"))
        return "owed_by";
    if (presentNot(notBefore, "reason", &json::value::is_string))
        return "reason";
    return std::nullopt;
}

json::value numberOrNull(const std::optional<double> &d)
{
    return d ? json::value(*d) : json::value(nullptr);
}

} // namespace

std::optional<ClipCompletion> ClipCompletion::fromWire(const json::value *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_object())
        return errorRecord(QStringLiteral("the host sent a completion record that is not an object"));
    const Map m(value->get_object());
    // The host's own error wins: the other members are not checked or kept. A null error counts as
    // no error.
    if (const json::value *e = memberAt(m, "error"); e && !e->is_null())
        return errorRecord(jsonValueText(*e));
    if (const auto problem = firstProblem(m))
        return errorRecord(
            QStringLiteral("the host sent a completion record missing \"%1\"").arg(QLatin1StringView(*problem)));

    ClipCompletion c;
    // This and the other bare dereferences below rely on firstProblem having returned none for the
    // same members.
    c.tier = *textAt(m, "tier");
    const Map stems = mapOr(m, "stems");
    c.stems = {*textAt(stems, "state"), optionalText(stems, "tier"), boolAt(stems, "capability_ok"),
               optionalText(stems, "capability_note")};
    c.features = *boolAt(m, "features");
    const Map transcript = mapOr(m, "transcript");
    c.transcript = {*textAt(transcript, "status"), *textAt(transcript, "source")};
    c.vocalLinesSource = *textAt(mapOr(m, "vocal_lines"), "source");
    const Map steering = mapOr(m, "steering");
    c.steering = {*textAt(steering, "source"), optionalText(steering, "shortfall_reason"),
                  optionalText(steering, "shortfall_code"), textList(memberAt(steering, "shortfall_stages"))};
    c.needs = textList(memberAt(m, "needs"));
    c.owedBy = *textAt(m, "owed_by");
    const Map notBefore = mapOr(m, "not_before");
    c.notBefore = {numberAt(notBefore, "when"), optionalText(notBefore, "reason")};
    // Null here means absent or null, since firstProblem has already turned away other types.
    if (const json::object *pending = objectAt(m, "cloud_pending")) {
        const Map p(*pending);
        const json::value &attempts = *memberAt(p, "attempts");
        // An array counts by its length, so three entries give 3; a number is truncated, so 3.0
        // gives 3 as well.
        const std::int64_t count = attempts.is_array() ? static_cast<std::int64_t>(attempts.get_array().size())
                                                       : truncated(*jsonAsNumber(attempts));
        c.cloudPending = CompletionCloudPending{*numberAt(p, "requested_at"), numberAt(p, "next_check_at"), count,
                                                *boolAt(p, "expired")};
    }
    // An absent or null flag reads as false, and toWire then writes false instead of leaving it
    // out.
    c.analysisUpgradeAvailable = boolAt(m, "analysis_upgrade_available").value_or(false);
    return c;
}

// Optional members that are empty are written as null, not left out, and fromWire reads those
// nulls back as none.
json::object ClipCompletion::toWire() const
{
    json::object out;
    // The remaining fields of an error record hold only defaults, so writing them would make it
    // look like a real record.
    if (error) {
        out["error"] = error->toStdString();
        return out;
    }
    out["tier"] = tier.toStdString();
    json::object s;
    s["state"] = stems.state.toStdString();
    s["tier"] = textOrNull(stems.tier);
    s["capability_ok"] = stems.capabilityOk ? json::value(*stems.capabilityOk) : json::value(nullptr);
    s["capability_note"] = textOrNull(stems.capabilityNote);
    out["stems"] = std::move(s);
    out["features"] = features;
    out["transcript"] = json::object{{"status", transcript.status.toStdString()},
                                     {"source", transcript.source.toStdString()}};
    out["vocal_lines"] = json::object{{"source", vocalLinesSource.toStdString()}};
    json::object st;
    st["source"] = steering.source.toStdString();
    st["shortfall_reason"] = textOrNull(steering.shortfallReason);
    st["shortfall_code"] = textOrNull(steering.shortfallCode);
    st["shortfall_stages"] = textArray(steering.shortfallStages);
    out["steering"] = std::move(st);
    out["needs"] = textArray(needs);
    out["owed_by"] = owedBy.toStdString();
    out["analysis_upgrade_available"] = analysisUpgradeAvailable;
    json::object nb;
    nb["when"] = numberOrNull(notBefore.when);
    nb["reason"] = textOrNull(notBefore.reason);
    out["not_before"] = std::move(nb);
    if (cloudPending) {
        json::object p;
        p["requested_at"] = cloudPending->requestedAt;
        p["next_check_at"] = numberOrNull(cloudPending->nextCheckAt);
        // Written as a number even when the host sent an array, so the entries themselves do not
        // survive a round trip.
        p["attempts"] = cloudPending->attempts;
        p["expired"] = cloudPending->expired;
        out["cloud_pending"] = std::move(p);
    } else {
        out["cloud_pending"] = nullptr;
    }
    return out;
}
