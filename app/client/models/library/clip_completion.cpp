#include "models/library/clip_completion.h"

#include <cmath>

namespace {

ClipCompletion errorRecord(QString text)
{
    ClipCompletion c;
    c.error = std::move(text);
    return c;
}

bool presentNot(const json::object &obj, std::string_view key, bool (json::value::*is)() const noexcept)
{
    const json::value *v = jsonMember(obj, key);
    return v && !v->is_null() && !(v->*is)();
}

bool isNumber(const json::value &v)
{
    return v.is_number();
}

bool presentNotNumber(const json::object &obj, std::string_view key)
{
    const json::value *v = jsonMember(obj, key);
    return v && !v->is_null() && !isNumber(*v);
}

bool isText(const json::object &obj, std::string_view key)
{
    const json::value *v = jsonMember(obj, key);
    return v && v->is_string();
}

QStringList textList(const json::value *v)
{
    QStringList out;
    if (v && v->is_array())
        for (const json::value &e : v->get_array())
            out.append(jsonValueText(e));
    return out;
}

const json::object kEmpty;

const json::object &mapOr(const json::object &obj, std::string_view key)
{
    const json::object *m = jsonObject(obj, key);
    return m ? *m : kEmpty;
}

std::optional<QString> optionalText(const json::object &obj, std::string_view key)
{
    return jsonQString(obj, key);
}

std::int64_t truncated(double d)
{
    if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
        return 0;
    return static_cast<std::int64_t>(d);
}

/// The name of the first part that is missing or mistyped, or none.
std::optional<const char *> firstProblem(const json::object &m)
{
    if (!jsonObject(m, "stems"))
        return "stems";
    if (!jsonObject(m, "transcript"))
        return "transcript";
    if (!jsonObject(m, "vocal_lines"))
        return "vocal_lines";
    if (!jsonObject(m, "steering"))
        return "steering";
    if (!jsonObject(m, "not_before"))
        return "not_before";
    if (presentNot(m, "analysis_upgrade_available", &json::value::is_bool))
        return "analysis_upgrade_available";
    if (!jsonBool(m, "features"))
        return "features";
    if (!jsonArray(m, "needs"))
        return "needs";
    const json::object &stems = mapOr(m, "stems");
    const json::object &notBefore = mapOr(m, "not_before");
    if (presentNot(stems, "capability_ok", &json::value::is_bool))
        return "capability_ok";
    if (presentNotNumber(notBefore, "when"))
        return "when";
    if (const json::value *cp = jsonMember(m, "cloud_pending"); cp && !cp->is_null()) {
        if (!cp->is_object())
            return "cloud_pending";
        const json::object &p = cp->get_object();
        const json::value *requested = jsonMember(p, "requested_at");
        if (!requested || !isNumber(*requested))
            return "requested_at";
        if (presentNotNumber(p, "next_check_at"))
            return "next_check_at";
        const json::value *attempts = jsonMember(p, "attempts");
        if (!attempts || !(isNumber(*attempts) || attempts->is_array()))
            return "attempts";
        if (!jsonBool(p, "expired"))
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
    const json::object &transcript = mapOr(m, "transcript");
    if (!isText(transcript, "status"))
        return "status";
    if (!isText(transcript, "source"))
        return "source";
    if (!isText(mapOr(m, "vocal_lines"), "source"))
        return "source";
    const json::object &steering = mapOr(m, "steering");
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

json::value textOrNull(const std::optional<QString> &text)
{
    return text ? json::value(text->toStdString()) : json::value(nullptr);
}

json::value numberOrNull(const std::optional<double> &d)
{
    return d ? json::value(*d) : json::value(nullptr);
}

json::array textArray(const QStringList &list)
{
    json::array out;
    for (const QString &s : list)
        out.emplace_back(s.toStdString());
    return out;
}

} // namespace

std::optional<ClipCompletion> ClipCompletion::fromWire(const json::value *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_object())
        return errorRecord(QStringLiteral("the host sent a completion record that is not an object"));
    const json::object &m = value->get_object();
    if (const json::value *e = jsonMember(m, "error"); e && !e->is_null())
        return errorRecord(jsonValueText(*e));
    if (const auto problem = firstProblem(m))
        return errorRecord(
            QStringLiteral("the host sent a completion record missing \"%1\"").arg(QLatin1StringView(*problem)));

    ClipCompletion c;
    c.tier = *jsonQString(m, "tier");
    const json::object &stems = mapOr(m, "stems");
    c.stems = {*jsonQString(stems, "state"), optionalText(stems, "tier"), jsonBool(stems, "capability_ok"),
               optionalText(stems, "capability_note")};
    c.features = *jsonBool(m, "features");
    const json::object &transcript = mapOr(m, "transcript");
    c.transcript = {*jsonQString(transcript, "status"), *jsonQString(transcript, "source")};
    c.vocalLinesSource = *jsonQString(mapOr(m, "vocal_lines"), "source");
    const json::object &steering = mapOr(m, "steering");
    c.steering = {*jsonQString(steering, "source"), optionalText(steering, "shortfall_reason"),
                  optionalText(steering, "shortfall_code"), textList(jsonMember(steering, "shortfall_stages"))};
    c.needs = textList(jsonMember(m, "needs"));
    c.owedBy = *jsonQString(m, "owed_by");
    const json::object &notBefore = mapOr(m, "not_before");
    c.notBefore = {jsonNumber(notBefore, "when"), optionalText(notBefore, "reason")};
    if (const json::object *p = jsonObject(m, "cloud_pending")) {
        const json::value &attempts = *jsonMember(*p, "attempts");
        const std::int64_t count = attempts.is_array() ? static_cast<std::int64_t>(attempts.get_array().size())
                                                       : truncated(*jsonAsNumber(attempts));
        c.cloudPending = CompletionCloudPending{*jsonNumber(*p, "requested_at"), jsonNumber(*p, "next_check_at"), count,
                                                *jsonBool(*p, "expired")};
    }
    c.analysisUpgradeAvailable = jsonBool(m, "analysis_upgrade_available").value_or(false);
    return c;
}

json::object ClipCompletion::toWire() const
{
    json::object out;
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
        p["attempts"] = cloudPending->attempts;
        p["expired"] = cloudPending->expired;
        out["cloud_pending"] = std::move(p);
    } else {
        out["cloud_pending"] = nullptr;
    }
    return out;
}
