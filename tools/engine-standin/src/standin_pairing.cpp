/*
 * Seals a plaintext to a device's public key. An X25519 exchange with an ephemeral key gives a
 * shared secret, pairingSealKey turns it into the AES-256-GCM key, and the result leaves as a JSON
 * object with base64 fields. The longer overload takes key and nonce from its caller; the shorter
 * one draws both fresh and hands over to it. Failures are thrown, so no half-filled envelope is
 * returned.
 */
#include "standin_pairing.h"

#include "kit/crypto_primitives.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace standin {

json::object sealPairingEnvelope(QByteArrayView recipientPublic, QByteArrayView plaintext,
                                 QByteArrayView ephemeralPrivate, QByteArrayView nonce, QByteArrayView label)
{
    const auto ephemeral = x25519FromPrivate(ephemeralPrivate);
    if (!ephemeral)
        throw std::invalid_argument("the ephemeral key is not 32 bytes");
    const auto shared = x25519Shared(ephemeral->privateKey, recipientPublic);
    if (!shared)
        throw std::invalid_argument(shared.error().toStdString());
    // The label goes into the key derivation and the encryption call alike, so the opening side
    // needs the same one.
    const QByteArray key = pairingSealKey(*shared, recipientPublic, ephemeral->publicKey, label);
    const auto sealed = aes256GcmEncrypt(key, nonce, label, plaintext);
    if (!sealed)
        throw std::runtime_error(sealed.error().toStdString());
    json::object envelope;
    envelope["alg"] = kPairingSealAlgorithm;
    envelope["epk"] = ephemeral->publicKey.toBase64().toStdString();
    envelope["nonce"] = nonce.toByteArray().toBase64().toStdString();
    // The tag follows the ciphertext in one field; a reader has to split it off the end before
    // decrypting.
    envelope["ciphertext"] = (sealed->ciphertext + sealed->tag).toBase64().toStdString();
    return envelope;
}

json::object sealPairingEnvelope(QByteArrayView recipientPublic, QByteArrayView plaintext)
{
    const X25519KeyBytes ephemeral = x25519Generate();
    QByteArray nonce(12, Qt::Uninitialized);
    // The buffer starts uninitialized, so a failed draw must stop here.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), 12) != 1)
        throw std::runtime_error("no random bytes for the pairing nonce");
    return sealPairingEnvelope(recipientPublic, plaintext, ephemeral.privateKey, nonce);
}

} // namespace standin
