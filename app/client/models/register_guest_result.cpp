/*
 * Builds the guest registration frame and turns the engine's reply into a result. The caller
 * chooses between accepted and refused, as neither checks the reply's status itself. Each fills
 * only its own side: accepted leaves the refusal fields empty, and refused keeps ok false with no
 * token or grant.
 */
#include "models/register_guest_result.h"

#include <cmath>

json::object RegisterGuestRequest::frame() const
{
    json::object out{{"action", "register_guest"}, {"join_secret", joinSecret.toStdString()}};
    // Pointers avoid copying the optionals, and the order of this table is the order in which the
    // fields enter the frame.
    const std::pair<const char *, const std::optional<QString> *> fields[] = {
        {"guid", &guid},
        {"account_sub", &accountSub},
        {"host_proof", &hostProof},
        {"pairing_id", &pairingId},
        {"pairing_hmac", &pairingHmac},
        {"pairing_pubkey", &pairingPubkey},
    };
    for (const auto &[key, value] : fields) {
        // Only an unset field is left out; one set to an empty text is sent as such.
        if (*value)
            out[key] = (*value)->toStdString();
    }
    if (readsTwoLaneView)
        out["reads_two_lane_view"] = true;
    return out;
}

std::optional<std::chrono::microseconds> durationFromSeconds(const json::value *seconds)
{
    const auto value = seconds ? jsonAsNumber(*seconds) : std::nullopt;
    // NaN and infinity must be stopped before llround, which has no defined result for them.
    if (!value || !std::isfinite(*value) || *value < 0)
        return std::nullopt;
    // Rounds to the nearest microsecond: 1.5 gives 1,500,000.
    return std::chrono::microseconds(std::llround(*value * 1'000'000.0));
}

RegisterGuestResult RegisterGuestResult::accepted(const json::object &reply, ConnectionClass connectionClass)
{
    RegisterGuestResult result;
    result.ok = true;
    result.connectionClass = connectionClass;
    result.hostMatch = jsonQString(reply, "host_match");
    result.pairingStatus = jsonQString(reply, "pairing_status");
    if (const json::object *pairing = jsonObject(reply, "pairing"))
        result.pairing.emplace(*pairing, json::storage_ptr());
    result.alphaHostGrant = jsonBool(reply, "alpha_host_grant") == true;
    result.mediaToken = jsonQString(reply, "media_token");
    result.mediaTokenLifetime = durationFromSeconds(reply.if_contains("media_token_expires_in_s"));
    return result;
}

RegisterGuestResult RegisterGuestResult::refused(const json::object &reply)
{
    RegisterGuestResult result;
    result.refusalCode = jsonQString(reply, "code");
    result.refusalMessage = jsonQString(reply, "message");
    // Without a message, a status of "busy" gives "register_guest refused (status: busy)".
    if (!result.refusalMessage)
        result.refusalMessage = QStringLiteral("register_guest refused (status: %1)")
                                    .arg(jsonQString(reply, "status").value_or(QStringLiteral("unknown")));
    return result;
}

QString RegisterGuestResult::toString() const
{
    if (ok)
        return QStringLiteral("RegisterGuestResult(ok, %1)")
            .arg(connectionClass ? toWire(*connectionClass) : QStringLiteral("null"));
    // Both texts go into one arg call, so a %2 inside the code is not taken for a placeholder.
    return QStringLiteral("RegisterGuestResult(%1: %2)")
        .arg(refusalCode.value_or(QStringLiteral("null")), refusalMessage.value_or(QStringLiteral("null")));
}
