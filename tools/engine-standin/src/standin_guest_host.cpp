/*
 * Answers the engine's guest and pairing actions from one shared GuestHostState. A device first
 * registers with the join secret, and with an accepted host proof it may be handed a sealed
 * pairing. Later it asks for a challenge and registers again with an HMAC over that nonce, which
 * skips the join secret. The handlers read and change the same state, so a regenerated secret, a
 * closed guest switch or revoked pairings decide the next registration.
 */
#include "standin_guest_host.h"

#include "engine_standin.h"
#include "kit/crypto_primitives.h"
#include "kit/json.h"
#include "standin_pairing.h"

#include <QTimer>

#include <openssl/rand.h>

#include <utility>

namespace standin {

namespace {

// Two hex digits come out per byte, so 16 bytes give a 32-character text and 4 bytes give 8.
std::string randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), bytes);
    return raw.toHex().toStdString();
}

json::object guestRefusal(const std::string &code, const std::string &message = {})
{
    // "code" is what a registration's refusal is read by; "error" what the link's own refusals use.
    json::object out{{"status", "error"}, {"error", code}, {"code", code}};
    // A refusal without a sentence leaves "message" out instead of sending it empty.
    if (!message.empty())
        out["message"] = message;
    return out;
}

std::string text(const json::object &request, std::string_view key)
{
    // A key that yields no text becomes an empty string, so the checks below test for empty and
    // not for presence.
    return std::string(jsonString(request, key).value_or(""));
}

json::object accessState(const GuestHostState &state)
{
    return json::object{
        {"guests_allowed", state.guestsAllowed}, {"join_secret", state.joinSecret}, {"all_host", state.allHost}};
}

json::object registered(GuestHostState &state, const std::string &connectionClass, const std::string &hostMatch)
{
    // Registrations and "get_media_token" draw on this one counter, so tokens do not repeat within
    // a state: a first registration gets media-token-1 and a refresh after it media-token-2.
    ++state.mediaTokensIssued;
    return json::object{{"connection_class", connectionClass},
                        {"host_match", hostMatch},
                        {"media_token", "media-token-" + std::to_string(state.mediaTokensIssued)},
                        {"media_token_expires_in_s", state.mediaTokenLifetimeSeconds}};
}

json::object registerGuest(GuestHostState &state, const json::object &request)
{
    // Comes before the other checks, so a refusal set by a test wins whatever the request holds
    // and leaves an open challenge unspent.
    if (!state.nextRefusal.empty()) {
        // The exchange empties the knob as it reads it, so the following registration is judged
        // normally.
        const std::string code = std::exchange(state.nextRefusal, {});
        return guestRefusal(code, "refused by the stand-in's knob");
    }
    const std::string pairingId = text(request, "pairing_id");
    const std::string hmac = text(request, "pairing_hmac");
    // Both fields are needed to take the pairing route; with just one of them the request falls
    // through to the join secret. This route is decided before the guest switch is looked at, so a
    // paired device still registers as a host while guests are turned off.
    if (!pairingId.empty() && !hmac.empty()) {
        const auto pairing = state.pairings.find(pairingId);
        // The challenge answers once: find the nonce issued for this pairing and spend it.
        std::string nonce;
        for (auto it = state.nonces.begin(); it != state.nonces.end(); ++it)
            if (it->second == pairingId) {
                nonce = it->first;
                state.nonces.erase(it);
                break;
            }
        // The nonce is already spent here, so a failed attempt needs a new "get_pair_challenge"
        // before the next try.
        if (pairing == state.pairings.end() || nonce.empty())
            return guestRefusal("bad_pairing", "this host does not know that pairing");
        // Key and message are the hex texts as they were handed out, not the bytes they encode.
        // The result is compared as lower-case hex, so a proof in capitals does not match.
        const QByteArray expected
            = hmacSha256(QByteArray::fromStdString(pairing->second.secret), QByteArray::fromStdString(nonce)).toHex();
        if (expected.toStdString() != hmac)
            return guestRefusal("bad_pairing", "the pairing proof did not match");
        json::object reply = registered(state, "host", "paired");
        reply["pairing_status"] = "paired";
        return reply;
    }
    // The switch is checked before the secret, so a closed host answers "guests_not_allowed" even
    // to a wrong join code.
    if (!state.guestsAllowed)
        return guestRefusal("guests_not_allowed", "guests are turned off on this host");
    if (text(request, "join_secret") != state.joinSecret)
        return guestRefusal("bad_join_secret", "that join code is not this host's");
    const std::string proof = text(request, "host_proof");
    // The join secret alone makes a guest. A proof that is sent but rejected refuses the
    // registration; it does not fall back to guest.
    if (proof.empty())
        return registered(state, "guest", "none");
    const std::string pubkey = text(request, "pairing_pubkey");
    // The knob is tested first because calling an empty std::function throws.
    const bool valid = state.proofIsValid ? state.proofIsValid(proof, pubkey) : true;
    if (!valid)
        return guestRefusal("bad_host_proof", "the account proof did not verify");
    json::object reply = registered(state, "host", "matched");
    const auto recipient = decodeStrictBase64(pubkey);
    // Sealing needs a key that decodes to exactly 32 bytes. Without one, or with minting off, the
    // device is still registered as a host, but the reply has no "pairing" and it must prove
    // itself again next time.
    if (!state.mintsPairings || !recipient || recipient->size() != 32) {
        reply["pairing_status"] = "pairing_key_unconfirmed";
        return reply;
    }
    // Ids come from a running count and not from the map's size, so after "revoke_pairings"
    // empties the map a new pairing cannot reuse an old id.
    ++state.pairingsMinted;
    const std::string id = "pairing-" + std::to_string(state.pairingsMinted);
    const std::string secret = randomHex(32);
    // The secret is kept so that a later challenge can be checked against it; the device receives
    // its copy inside the sealed envelope.
    state.pairings[id] = GuestHostState::Pairing{secret, text(request, "guid"), text(request, "account_sub"), false};
    json::object plaintext{{"pairing_id", id}, {"pairing_secret", secret}};
    reply["pairing"] = sealPairingEnvelope(*recipient, QByteArray::fromStdString(encodeJson(plaintext)));
    reply["pairing_status"] = "paired";
    return reply;
}

} // namespace

// The handlers hold the state by shared pointer, so it lives as long as they do, and a caller that
// keeps its own pointer sees and changes the same values between requests.
void installGuestHost(EngineStandin &engine, std::shared_ptr<GuestHostState> state)
{
    engine.setHandler("register_guest",
                      [state](const json::object &request) { return registerGuest(*state, request); });
    engine.setHandler("get_pair_challenge", [state](const json::object &request) {
        const std::string id = text(request, "pairing_id");
        if (!state->pairings.contains(id))
            return guestRefusal("unknown_pairing");
        const std::string nonce = randomHex(16);
        // Keyed by nonce with the pairing id as value; registration searches by that value and
        // erases the entry.
        state->nonces[nonce] = id;
        return json::object{{"nonce", nonce}};
    });
    engine.setHandler("get_media_token", [state](const json::object &) {
        ++state->mediaTokensIssued;
        return json::object{{"media_token", "media-token-" + std::to_string(state->mediaTokensIssued)},
                            {"media_token_expires_in_s", state->mediaTokenLifetimeSeconds}};
    });
    engine.setHandler("get_guest_access_state", [state](const json::object &) { return accessState(*state); });
    engine.setHandler("regen_join_secret", [state](const json::object &) {
        // Registration compares with this field, so the former code stops working at once.
        // Connections already open stay, hence the count of 0 below.
        state->joinSecret = "join-secret-" + randomHex(4);
        json::object reply = accessState(*state);
        reply["disconnected_guests"] = 0;
        return reply;
    });
    engine.setHandler("set_guests_allowed", [state, &engine](const json::object &request) {
        // A request without "allowed" turns guests on.
        const bool allowed = jsonBool(request, "allowed").value_or(true);
        // True just for the step from on to off. Turning guests off a second time closes nothing
        // and reports 0.
        const bool closing = state->guestsAllowed && !allowed;
        state->guestsAllowed = allowed;
        json::object reply = accessState(*state);
        // Counted while the sockets are still open, since the closing below waits for the event
        // loop. Turning guests on leaves the field out.
        if (!allowed)
            reply["disconnected_guests"] = closing ? engine.connectionCount() : 0;
        // After the answer went out: the guests' sockets close with the revocation code.
        if (closing)
            QTimer::singleShot(0, &engine,
                               [&engine] { engine.closeAll(1008, QStringLiteral("guest access revoked")); });
        return reply;
    });
    engine.setHandler("get_wifi_qr_payloads", [state](const json::object &) {
        json::object wifi{{"available", state->wifiAvailable}};
        if (state->wifiAvailable) {
            wifi["ssid"] = state->wifiSsid;
            wifi["password"] = state->wifiPassword;
        } else {
            wifi["reason"] = "no Wi-Fi interface is up";
        }
        return json::object{{"wifi", wifi}};
    });
    engine.setHandler("get_paired_devices", [state](const json::object &) {
        json::array devices;
        // The map sorts ids as text, so "pairing-10" is listed before "pairing-2".
        for (const auto &[id, pairing] : state->pairings)
            devices.push_back(json::object{{"pairing_id", id},
                                           {"device_guid", pairing.deviceGuid},
                                           {"created", "2026-12-01T10:00:00Z"},
                                           {"last_seen", "2026-12-02T10:00:00Z"},
                                           {"stale", pairing.stale}});
        return json::object{{"devices", devices}};
    });
    engine.setHandler("revoke_pairings", [state](const json::object &) {
        // The count has to be taken before the map is cleared.
        const auto revoked = static_cast<std::int64_t>(state->pairings.size());
        state->pairings.clear();
        // Open challenges go too, as their pairing ids no longer lead to a pairing.
        state->nonces.clear();
        return json::object{{"revoked", revoked}};
    });
}

} // namespace standin
