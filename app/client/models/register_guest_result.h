#pragma once

#include "models/connection_class.h"
#include "kit/json.h"

#include <QString>

#include <chrono>
#include <optional>

/// Who a guest registration says this client is; every identity field is optional.
struct RegisterGuestRequest
{
    QString joinSecret;
    std::optional<QString> guid;
    std::optional<QString> accountSub;
    std::optional<QString> hostProof;
    /// A pairing id is an identity of its own.
    std::optional<QString> pairingId;
    std::optional<QString> pairingHmac;
    std::optional<QString> pairingPubkey;
    bool readsTwoLaneView = false;

    /// The "register_guest" frame, fields in wire order, absent ones left out.
    [[nodiscard]] json::object frame() const;
};

/// The engine's verdict on a guest registration.
struct RegisterGuestResult
{
    bool ok = false;
    std::optional<ConnectionClass> connectionClass;
    std::optional<QString> hostMatch;
    std::optional<QString> pairingStatus;
    std::optional<json::object> pairing;
    bool alphaHostGrant = false;
    /// A bearer token: never logged.
    std::optional<QString> mediaToken;
    std::optional<std::chrono::microseconds> mediaTokenLifetime;
    std::optional<QString> refusalCode;
    std::optional<QString> refusalMessage;

    /// The answer to a "success" reply whose class is known.
    [[nodiscard]] static RegisterGuestResult accepted(const json::object &reply, ConnectionClass connectionClass);
    /// The answer to any other reply.
    [[nodiscard]] static RegisterGuestResult refused(const json::object &reply);
    /// "RegisterGuestResult(ok, host)" or "RegisterGuestResult(code: message)".
    [[nodiscard]] QString toString() const;
};

/// A number of seconds as a duration in whole microseconds; none unless a finite number ≥ 0.
[[nodiscard]] std::optional<std::chrono::microseconds> durationFromSeconds(const json::value *seconds);
