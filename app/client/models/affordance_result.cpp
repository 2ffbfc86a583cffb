/*
 * Sorts the engine's reply to a section-level edit into a status, and builds the two results that
 * have no such reply to read, busy and transport failed. `fromResponse` keeps the whole reply in
 * `raw`, `busy` puts only the holder there, and `transportFailed` leaves it empty.
 */
#include "models/affordance_result.h"

QString affordanceStatusText(AffordanceStatus status)
{
    switch (status) {
    case AffordanceStatus::Binding:
        return QStringLiteral("AffordanceStatus.binding");
    case AffordanceStatus::Suggestion:
        return QStringLiteral("AffordanceStatus.suggestion");
    case AffordanceStatus::Ignored:
        return QStringLiteral("AffordanceStatus.ignored");
    case AffordanceStatus::Error:
        return QStringLiteral("AffordanceStatus.error");
    case AffordanceStatus::Busy:
        return QStringLiteral("AffordanceStatus.busy");
    case AffordanceStatus::TransportFailed:
        return QStringLiteral("AffordanceStatus.transportFailed");
    }
    return QStringLiteral("AffordanceStatus.error");
}

AffordanceResult AffordanceResult::fromResponse(const json::object &reply)
{
    AffordanceResult result;
    // A missing status becomes empty text and matches no branch, so the result keeps its default,
    // `Error`.
    const auto status = jsonString(reply, "status").value_or("");
    if (status == "success")
        result.status = AffordanceStatus::Binding;
    else if (status == "suggestion")
        result.status = AffordanceStatus::Suggestion;
    else if (status == "ignored")
        result.status = AffordanceStatus::Ignored;
    if (const auto role = jsonString(reply, "role"))
        result.role = toQString(*role);
    if (const auto message = jsonString(reply, "message"))
        result.message = toQString(*message);
    result.raw = reply;
    return result;
}

AffordanceResult AffordanceResult::busy(const std::optional<QString> &heldBy)
{
    AffordanceResult result;
    result.status = AffordanceStatus::Busy;
    // The key is present even when the holder is unknown; its value is then null.
    result.raw["held_by"] = heldBy ? json::value(heldBy->toStdString()) : json::value(nullptr);
    return result;
}

AffordanceResult AffordanceResult::transportFailed()
{
    AffordanceResult result;
    result.status = AffordanceStatus::TransportFailed;
    return result;
}
