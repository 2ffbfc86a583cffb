/*
 * Wraps OpenSSL's EVP interface for Ed25519 keys. Either constructor leaves a usable key in the
 * private Key struct or throws, so the other members use it without a null check. Keys, seeds and
 * signatures cross this boundary as raw bytes, not PEM or DER. Verification is static and works
 * from a public key alone.
 */
#include "ed25519_signer.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Ed25519Signer::Key
{
    EVP_PKEY *pkey = nullptr;
    // EVP_PKEY_free accepts null, so a constructor that throws before a key exists still cleans up
    // through m_key.
    ~Key() { EVP_PKEY_free(pkey); }
};

Ed25519Signer::Ed25519Signer()
    : m_key(std::make_unique<Key>())
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // `||` stops at the first failure, and the context is freed on both paths because the throw
    // would skip the later call.
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &m_key->pkey) != 1) {
        EVP_PKEY_CTX_free(ctx);
        throw std::runtime_error("Ed25519 key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
}

Ed25519Signer::Ed25519Signer(const QByteArray &seed)
    : m_key(std::make_unique<Key>())
{
    // OpenSSL checks the length: a seed of 31 or 33 bytes gives null, and so the exception below.
    m_key->pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(seed.constData()),
                                               static_cast<size_t>(seed.size()));
    if (!m_key->pkey)
        throw std::runtime_error("not an Ed25519 private key");
}

// Defined here because unique_ptr needs the complete Key type to delete it.
Ed25519Signer::~Ed25519Signer() = default;

QByteArray Ed25519Signer::publicKey() const
{
    QByteArray out(32, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written.
    size_t length = 32;
    EVP_PKEY_get_raw_public_key(m_key->pkey, reinterpret_cast<unsigned char *>(out.data()), &length);
    return out;
}

QByteArray Ed25519Signer::seed() const
{
    QByteArray out(32, '\0');
    size_t length = 32;
    EVP_PKEY_get_raw_private_key(m_key->pkey, reinterpret_cast<unsigned char *>(out.data()), &length);
    return out;
}

QByteArray Ed25519Signer::sign(const QByteArray &message) const
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    QByteArray out(64, '\0');
    size_t length = 64;
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL takes the whole
    // message in one call, not in pieces. The same key and message give the same 64 bytes each
    // time.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->pkey) == 1
                    && EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                                      reinterpret_cast<const unsigned char *>(message.constData()),
                                      static_cast<size_t>(message.size()))
                           == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("Ed25519 signing failed");
    return out;
}

// Returns false alike for a key OpenSSL cannot load, a signature of the wrong length and a
// mismatch, so callers cannot tell these apart; nothing is thrown for them.
bool Ed25519Signer::referenceVerify(const QByteArray &message, const QByteArray &publicKey, const QByteArray &signature)
{
    EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                                 static_cast<size_t>(publicKey.size()));
    if (!pkey)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1
                    && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        static_cast<size_t>(signature.size()),
                                        reinterpret_cast<const unsigned char *>(message.constData()),
                                        static_cast<size_t>(message.size()))
                           == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}
