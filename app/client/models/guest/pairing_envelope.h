#pragma once

#include "kit/json.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

/// The 26 ASCII characters that name the device-pairing seal and its version: the start of the key
/// derivation's info and the whole of the additional authenticated data. The engine uses the same.
inline constexpr char kPairingLabel[] = "tavolune-device-pairing-v1";
static_assert(sizeof kPairingLabel - 1 == 26);
inline constexpr char kPairingSealAlgorithm[] = "x25519-hkdf-sha256-aes256gcm";

/// Why an envelope could not be opened or adopted.
class PairingSealError : public std::runtime_error
{
public:
    explicit PairingSealError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] QString text() const { return QStringLiteral("PairingSealError(") + m_message + u')'; }

private:
    QString m_message;
};

/// This journey's X25519 key pair; held only in memory.
class PairingKeyPair
{
public:
    /// From raw 32-byte keys (a fresh pair comes from `X25519PairingCrypto::newKeyPair`).
    PairingKeyPair(QByteArray privateKey, QByteArray publicKey);

    [[nodiscard]] const QByteArray &publicKey() const { return m_public; }
    /// The public key in base64 with padding.
    [[nodiscard]] QString publicKeyBase64() const;
    /// The opened JSON object of a sealed envelope; throws PairingSealError.
    [[nodiscard]] json::object open(const json::object &envelope, QByteArrayView label = kPairingLabel) const;

private:
    QByteArray m_private;
    QByteArray m_public;
};

/// The key pair and the challenge answer of pairing; stateless.
class X25519PairingCrypto
{
public:
    /// A fresh pair from the system's secure random source.
    [[nodiscard]] static PairingKeyPair newKeyPair();
    /// HMAC-SHA256 of the nonce text exactly as received, keyed by the secret; 64 lower-case hex digits.
    [[nodiscard]] static QString hmacHex(const QString &nonce, const QString &secret);
};

/// The AES-256-GCM key of an envelope: HKDF-SHA256 of the shared secret with an empty salt and the
/// info label ‖ recipient public key ‖ ephemeral public key. Sealer and opener both derive it here.
[[nodiscard]] QByteArray pairingSealKey(QByteArrayView sharedSecret, QByteArrayView recipientPublic,
                                        QByteArrayView ephemeralPublic, QByteArrayView label = kPairingLabel);

/// Strict base64 (RFC 4648, standard alphabet, padded); none for anything else.
[[nodiscard]] std::optional<QByteArray> decodeStrictBase64(std::string_view text);
