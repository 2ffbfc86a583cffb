/*
 * Wraps OpenSSL's EVP interface for X25519, HKDF, HMAC and AES-256-GCM. Contexts and keys sit in
 * owning pointers, so an early return or a throw frees them. Key generation, HKDF and HMAC throw
 * when OpenSSL fails, while key agreement and the cipher functions return a failure with a text
 * the caller can handle. Output buffers start uninitialized and are handed out only after the
 * calls that fill them have reported success.
 */
#include "kit/crypto_primitives.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The common length of X25519 private keys, public keys and shared secrets, and of AES-256 keys.
constexpr int kKeyBytes = 32;

QString opensslError(const char *what)
{
    // Takes the oldest entry of this thread's error queue and drops the rest, so a later failure
    // does not report a stale cause. With an empty queue the text is just `what`.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString::fromLatin1(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(what) + QStringLiteral(" (") + QString::fromLatin1(text) + QStringLiteral(")");
}

const unsigned char *bytes(QByteArrayView view)
{
    // OpenSSL wants a non-null pointer even for zero bytes.
    static const unsigned char empty = 0;
    return view.empty() ? &empty : reinterpret_cast<const unsigned char *>(view.data());
}

QByteArray rawPublicKey(EVP_PKEY *key)
{
    QByteArray out(kKeyBytes, Qt::Uninitialized);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, hence
    // the check after the call.
    size_t length = kKeyBytes;
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(out.data()), &length) != 1
        || length != kKeyBytes)
        throw std::runtime_error("X25519 public key could not be read");
    return out;
}

} // namespace

X25519KeyBytes x25519Generate()
{
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), &EVP_PKEY_CTX_free);
    // Must start as null: EVP_PKEY_keygen then allocates the key, which the owning pointer below
    // takes over.
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throw std::runtime_error(opensslError("X25519 key generation failed").toStdString());
    PKey key(raw, &EVP_PKEY_free);
    X25519KeyBytes out;
    out.privateKey = QByteArray(kKeyBytes, Qt::Uninitialized);
    size_t length = kKeyBytes;
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char *>(out.privateKey.data()), &length) != 1
        || length != kKeyBytes)
        throw std::runtime_error("X25519 private key could not be read");
    out.publicKey = rawPublicKey(key.get());
    return out;
}

std::optional<X25519KeyBytes> x25519FromPrivate(QByteArrayView privateKey)
{
    // The size is tested first because OpenSSL is told kKeyBytes, not the view's size; a shorter
    // view would be read past its end.
    if (privateKey.size() != kKeyBytes)
        return std::nullopt;
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), kKeyBytes), &EVP_PKEY_free);
    if (!key)
        return std::nullopt;
    // The private key goes back byte for byte as given; the public key is the one OpenSSL computed
    // from it.
    return X25519KeyBytes{privateKey.toByteArray(), rawPublicKey(key.get())};
}

Expected<QByteArray, QString> x25519Shared(QByteArrayView privateKey, QByteArrayView peerPublicKey)
{
    using Result = Expected<QByteArray, QString>;
    // Both imports below read kKeyBytes bytes whatever the views hold, so the lengths have to be
    // settled here.
    if (privateKey.size() != kKeyBytes || peerPublicKey.size() != kKeyBytes)
        return Result::failure(QStringLiteral("X25519 keys are 32 bytes"));
    PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), kKeyBytes), &EVP_PKEY_free);
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), kKeyBytes), &EVP_PKEY_free);
    if (!own || !peer)
        return Result::failure(opensslError("X25519 key rejected"));
    PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return Result::failure(opensslError("X25519 key agreement refused"));
    QByteArray secret(kKeyBytes, Qt::Uninitialized);
    size_t length = kKeyBytes;
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(secret.data()), &length) != 1
        || length != kKeyBytes)
        return Result::failure(opensslError("X25519 key agreement refused"));
    return secret;
}

// One derive call runs both extract and expand, which is the default HKDF mode in OpenSSL. The
// expand step yields at most 255 blocks of 32 bytes, which is the limit of 8160; a larger length
// fails and throws.
QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, int length)
{
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    QByteArray out(length, Qt::Uninitialized);
    size_t outLength = static_cast<size_t>(length);
    // An empty salt is HMAC's key of zero bytes, the same as a salt of 32 zero bytes (RFC 5869 2.2).
    const QByteArray zeroSalt(32, '\0');
    // Only a view, so zeroSalt has to be a named local that outlives the choice made here.
    const QByteArrayView useSalt = salt.empty() ? QByteArrayView(zeroSalt) : salt;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1
        || EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(useSalt), static_cast<int>(useSalt.size())) != 1
        || EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(ikm), static_cast<int>(ikm.size())) != 1
        || EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) != 1
        || EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1)
        throw std::runtime_error(opensslError("HKDF-SHA256 failed").toStdString());
    return out;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    // A failed fetch leads to a null context, so the single test of ctx below covers both. Being
    // declared after mac, the context is also freed before it.
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr,
                                                                  &EVP_MAC_CTX_free);
    // A writable array because the parameter constructor takes a non-const char pointer. The size
    // 0 passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    QByteArray out(32, Qt::Uninitialized);
    size_t length = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), bytes(key), static_cast<size_t>(key.size()), params) != 1
        || EVP_MAC_update(ctx.get(), bytes(data), static_cast<size_t>(data.size())) != 1
        || EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, 32) != 1 || length != 32)
        throw std::runtime_error(opensslError("HMAC-SHA256 failed").toStdString());
    return out;
}

// The IV is used as given and no record of it is kept, so the caller must supply a different one
// for each message under the same key; GCM loses its protection when an IV repeats.
Expected<GcmSealed, QString> aes256GcmEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView aad,
                                              QByteArrayView plaintext)
{
    using Result = Expected<GcmSealed, QString>;
    if (key.size() != kKeyBytes || iv.empty())
        return Result::failure(QStringLiteral("AES-256-GCM needs a 32-byte key and an IV"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    GcmSealed sealed;
    // GCM works as a stream cipher: the ciphertext is exactly as long as the plaintext, with no
    // padding.
    sealed.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
    sealed.tag = QByteArray(16, Qt::Uninitialized);
    // The update for the additional data writes this too, but the plaintext update overwrites it,
    // so the offset given to the final call counts ciphertext only.
    int length = 0;
    int finalLength = 0;
    // The order matters. The cipher is chosen first without key or IV, because the IV length must
    // be set before the IV itself is loaded. Additional data goes in before the plaintext, with a
    // null output since it is authenticated but not encrypted. The tag can be read only after the
    // final call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1
        || (!aad.empty()
            && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1)
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(sealed.ciphertext.data()), &length,
                             bytes(plaintext), static_cast<int>(plaintext.size()))
               != 1
        || EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(sealed.ciphertext.data()) + length,
                               &finalLength)
               != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data()) != 1)
        return Result::failure(opensslError("AES-256-GCM encryption failed"));
    return sealed;
}

// Bytes are decrypted before the tag is checked, so the plaintext buffer must not leave this
// function until the final call has succeeded.
Expected<QByteArray, QString> aes256GcmDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView aad,
                                               QByteArrayView ciphertext, QByteArrayView tag)
{
    using Result = Expected<QByteArray, QString>;
    if (key.size() != kKeyBytes)
        return Result::failure(QStringLiteral("AES-256-GCM key is not 32 bytes"));
    if (iv.empty())
        return Result::failure(QStringLiteral("AES-256-GCM nonce is empty"));
    // The tag call below reads 16 bytes, and a shorter tag would also be easier to forge.
    if (tag.size() != 16)
        return Result::failure(QStringLiteral("AES-256-GCM tag is not 16 bytes"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    // The control call takes a non-const pointer, so it gets a copy and not the caller's bytes.
    QByteArray tagCopy = tag.toByteArray();
    int length = 0;
    int finalLength = 0;
    // Same sequence as in encryption, except that the expected tag is set before the final call,
    // which compares it.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1
        || (!aad.empty()
            && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1)
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plaintext.data()), &length, bytes(ciphertext),
                             static_cast<int>(ciphertext.size()))
               != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tagCopy.data()) != 1)
        return Result::failure(opensslError("AES-256-GCM decryption failed"));
    // A failure here means the key, IV, additional data, ciphertext or tag do not belong together.
    // It gets a fixed text, and the queue is cleared so that a later opensslError does not pick up
    // what is left.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plaintext.data()) + length, &finalLength)
        != 1) {
        ERR_clear_error();
        return Result::failure(QStringLiteral("authentication tag mismatch"));
    }
    plaintext.resize(length + finalLength);
    return plaintext;
}
