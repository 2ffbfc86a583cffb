/*
 * Opens sealed pairing envelopes: JSON objects whose base64 members hold an ephemeral public key,
 * a nonce and a ciphertext. PairingKeyPair::open checks the algorithm name, decodes the members,
 * computes the X25519 shared secret, derives the AES key with pairingSealKey and decrypts to
 * another JSON object. Each failed check there is reported as a PairingSealError.
 * X25519PairingCrypto supplies the key pair and the HMAC answer to a challenge.
 */
#include "models/guest/pairing_envelope.h"

#include "kit/crypto_primitives.h"

#include <utility>

namespace {

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

QString sealFieldText(const json::value *value)
{
    return value ? jsonValueText(*value) : QStringLiteral("null");
}

// Gives separate messages for a member that is missing, not a string or not strict base64, so the
// error names both the key and the problem.
QByteArray decodedMember(const json::object &envelope, std::string_view key)
{
    const json::value *value = jsonMember(envelope, key);
    if (!value)
        throw PairingSealError(QStringLiteral("malformed pairing seal envelope: missing ") + toQString(key));
    if (!value->is_string())
        throw PairingSealError(QStringLiteral("malformed pairing seal envelope: ") + toQString(key)
                               + QStringLiteral(" is not a text"));
    const json::string &text = value->as_string();
    auto decoded = decodeStrictBase64(std::string_view(text.data(), text.size()));
    if (!decoded)
        throw PairingSealError(QStringLiteral("malformed pairing seal envelope: ") + toQString(key)
                               + QStringLiteral(" is not valid base64"));
    return std::move(*decoded);
}

} // namespace

std::optional<QByteArray> decodeStrictBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Counts at most two "=" signs. A third one is left to the character check below, which
    // rejects it. Empty text passes every check and decodes to no bytes.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i + padding < text.size(); ++i)
        if (!isBase64Char(text[i]))
            return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the result again exposes stray bits: "QQ==" and "QR==" both decode to the byte
    // 0x41, but that byte encodes only as "QQ==", so "QR==" is refused.
    if (!result)
        return std::nullopt;
    // Bits past the last whole byte must be zero, or two texts would decode to the same bytes.
    if (result.decoded.toBase64() != QByteArrayView(text.data(), static_cast<qsizetype>(text.size())))
        return std::nullopt;
    return result.decoded;
}

// The order of the appended parts is part of the derivation: swapping the two public keys gives a
// different key, and envelopes sealed with the other order no longer open.
QByteArray pairingSealKey(QByteArrayView sharedSecret, QByteArrayView recipientPublic, QByteArrayView ephemeralPublic,
                          QByteArrayView label)
{
    QByteArray info = label.toByteArray();
    info.append(recipientPublic);
    info.append(ephemeralPublic);
    return hkdfSha256(sharedSecret, {}, info, 32);
}

PairingKeyPair::PairingKeyPair(QByteArray privateKey, QByteArray publicKey)
    : m_private(std::move(privateKey))
    , m_public(std::move(publicKey))
{}

QString PairingKeyPair::publicKeyBase64() const
{
    return QString::fromLatin1(m_public.toBase64());
}

json::object PairingKeyPair::open(const json::object &envelope, QByteArrayView label) const
{
    const json::value *alg = jsonMember(envelope, "alg");
    if (!alg || !alg->is_string() || alg->as_string() != kPairingSealAlgorithm)
        throw PairingSealError(QStringLiteral("unknown pairing seal algorithm: ") + sealFieldText(alg));
    const QByteArray epk = decodedMember(envelope, "epk");
    const QByteArray nonce = decodedMember(envelope, "nonce");
    const QByteArray sealed = decodedMember(envelope, "ciphertext");
    if (epk.size() != 32)
        throw PairingSealError(QStringLiteral("pairing seal ephemeral key is %1 bytes, not 32").arg(epk.size()));
    // The last 16 bytes are the GCM tag, so this check must come before first(size - 16) and
    // last(16). Exactly 16 bytes means an empty plaintext, which then fails as JSON.
    if (sealed.size() < 16)
        throw PairingSealError(QStringLiteral("pairing seal ciphertext is too short to carry its authentication tag"));
    const auto shared = x25519Shared(m_private, epk);
    if (!shared)
        throw PairingSealError(QStringLiteral("pairing seal did not authenticate: ") + shared.error());
    // The label goes into the key derivation and is also the additional authenticated data, so it
    // must match the sealer's byte for byte in both places.
    const QByteArray key = pairingSealKey(*shared, m_public, epk, label);
    const auto plain = aes256GcmDecrypt(key, nonce, label, QByteArrayView(sealed).first(sealed.size() - 16),
                                        QByteArrayView(sealed).last(16));
    if (!plain)
        throw PairingSealError(QStringLiteral("pairing seal did not authenticate: ") + plain.error());
    const auto parsed = parseJson(std::string_view(plain->constData(), static_cast<std::size_t>(plain->size())));
    if (!parsed || !parsed->is_object())
        throw PairingSealError(QStringLiteral("pairing seal did not contain a JSON object"));
    return parsed->as_object();
}

PairingKeyPair X25519PairingCrypto::newKeyPair()
{
    X25519KeyBytes keys = x25519Generate();
    return PairingKeyPair(std::move(keys.privateKey), std::move(keys.publicKey));
}

// Neither text is trimmed or normalized before its UTF-8 bytes are used, so even an extra space
// changes the answer.
QString X25519PairingCrypto::hmacHex(const QString &nonce, const QString &secret)
{
    return QString::fromLatin1(hmacSha256(secret.toUtf8(), nonce.toUtf8()).toHex());
}
