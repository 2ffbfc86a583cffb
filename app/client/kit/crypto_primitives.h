#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

/// An X25519 key pair (RFC 7748): 32 raw bytes each.
struct X25519KeyBytes
{
    QByteArray privateKey;
    QByteArray publicKey;
};

/// A fresh key pair from the system's secure random source. Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] X25519KeyBytes x25519Generate();
/// The key pair of a given 32-byte private key; none for another length.
[[nodiscard]] std::optional<X25519KeyBytes> x25519FromPrivate(QByteArrayView privateKey);
/// X25519(own private key, peer public key), 32 bytes; OpenSSL's error text when it refuses (a
/// low-order peer key gives an all-zero secret, which it rejects).
[[nodiscard]] Expected<QByteArray, QString> x25519Shared(QByteArrayView privateKey, QByteArrayView peerPublicKey);

/// HKDF-SHA256 (RFC 5869), extract then expand to `length` bytes (at most 8160).
[[nodiscard]] QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, int length);
/// HMAC-SHA256 (RFC 2104), raw 32 bytes; a key longer than the block is hashed first, as HMAC says.
[[nodiscard]] QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

struct GcmSealed
{
    QByteArray ciphertext;
    QByteArray tag; ///< 16 bytes
};

/// AES-256-GCM (NIST SP 800-38D) with an IV of any non-zero length.
[[nodiscard]] Expected<GcmSealed, QString> aes256GcmEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView aad,
                                                            QByteArrayView plaintext);
/// The plaintext, or the reason it did not authenticate.
[[nodiscard]] Expected<QByteArray, QString> aes256GcmDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView aad,
                                                             QByteArrayView ciphertext, QByteArrayView tag);
