#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

/// An Ed25519 key pair for the stand-in and the tests, which sign; the product only verifies.
class Ed25519Signer
{
public:
    /// A fresh random key pair.
    Ed25519Signer();
    /// The pair of a 32-byte private seed (as RFC 8032 writes keys).
    explicit Ed25519Signer(const QByteArray &seed);
    ~Ed25519Signer();
    Ed25519Signer(const Ed25519Signer &) = delete;
    Ed25519Signer &operator=(const Ed25519Signer &) = delete;

    [[nodiscard]] QByteArray publicKey() const;
    [[nodiscard]] QByteArray seed() const;
    [[nodiscard]] QByteArray sign(const QByteArray &message) const;

    /// OpenSSL's own verification, as a reference for differential tests only.
    [[nodiscard]] static bool referenceVerify(const QByteArray &message, const QByteArray &publicKey,
                                              const QByteArray &signature);

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};
