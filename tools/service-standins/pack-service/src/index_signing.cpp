/*
 * Wraps an already encoded index body in a JSON envelope, together with its Ed25519 signature and
 * a key id derived from the signer's public key.
 */
#include "index_signing.h"

#include "ed25519_signer.h"
#include "models/packs/collections_index.h"

json::object signedIndexEnvelope(const Ed25519Signer &signer, const QByteArray &bodyText)
{
    json::object signature;
    signature["alg"] = "ed25519";
    signature["key_id"] = collectionsKeyId(signer.publicKey()).toStdString();
    signature["value"] = signer.sign(bodyText).toBase64().toStdString();
    json::object envelope;
    envelope["format"] = "tavolune.collections.index";
    envelope["format_version"] = 1;
    // Stored as a string, not as nested JSON, so a reader can verify exactly the bytes that were
    // signed.
    envelope["body"] = json::string(bodyText.constData(), static_cast<std::size_t>(bodyText.size()));
    envelope["signature"] = std::move(signature);
    return envelope;
}
