#pragma once

#include "models/guest/pairing_envelope.h"

#include <QByteArray>

namespace standin {

/// The engine's side of the pairing seal: `plaintext` sealed to the device's public key with the given
/// ephemeral private key and nonce, as the registration answer's `pairing` object.
[[nodiscard]] json::object sealPairingEnvelope(QByteArrayView recipientPublic, QByteArrayView plaintext,
                                               QByteArrayView ephemeralPrivate, QByteArrayView nonce,
                                               QByteArrayView label = kPairingLabel);
/// The same with a fresh ephemeral key and a random 12-byte nonce.
[[nodiscard]] json::object sealPairingEnvelope(QByteArrayView recipientPublic, QByteArrayView plaintext);

} // namespace standin
