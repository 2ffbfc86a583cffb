#pragma once

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

class EngineStandin;

namespace standin {

/// What the stand-in engine keeps as a host that lets guests in: the guest switch, the join secret,
/// the pairings it handed out, the open pairing challenges and the media tokens. Tests set the knobs.
struct GuestHostState
{
    struct Pairing
    {
        std::string secret;
        std::string deviceGuid;
        std::string account;
        bool stale = false;
    };

    std::string joinSecret = "join-secret-1";
    bool guestsAllowed = true;
    bool allHost = false;
    /// Answered once to the next "register_guest" when not empty ("bad_join_secret", "account_mismatch", …).
    std::string nextRefusal;
    /// Whether a host proof is good for that pairing key; empty: every non-empty proof is.
    std::function<bool(const std::string &proof, const std::string &pairingPubkey)> proofIsValid;
    /// Seal a pairing to every accepted host proof that carries a key.
    bool mintsPairings = true;
    int mediaTokenLifetimeSeconds = 900;
    int mediaTokensIssued = 0;
    std::map<std::string, Pairing> pairings;   ///< by pairing id
    std::map<std::string, std::string> nonces; ///< open challenge → pairing id; each answers once
    int pairingsMinted = 0;
    bool wifiAvailable = true;
    std::string wifiSsid = "Venue Guest";
    std::string wifiPassword = "guest-pass";
};

/// Replaces the engine's plain guest answers with a host's: "register_guest" (each refusal code by
/// knob, host proofs, pairing envelopes sealed to `pairing_pubkey`, the challenge's HMAC),
/// "get_pair_challenge", "get_media_token", the guest-access actions (turning guests off closes every
/// connection with 1008), "get_wifi_qr_payloads", "get_paired_devices" and "revoke_pairings".
void installGuestHost(EngineStandin &engine, std::shared_ptr<GuestHostState> state);

} // namespace standin
