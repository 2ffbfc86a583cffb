/*
 * Computes SHA-256 and SHA-512 through OpenSSL, in one call or in slices. The one-shot functions
 * share digest(), while Sha256Stream keeps a context between calls: add() as often as needed, then
 * finishHex() once.
 */
#include "kit/digests.h"

#include <openssl/evp.h>

#include <new>

namespace {

// The parts are hashed as one message with no separator, so {"ab", "c"} and {"abc"} give the same
// digest.
QByteArray digest(const EVP_MD *md, std::initializer_list<QByteArrayView> parts)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx)
        throw std::bad_alloc();
    QByteArray out(EVP_MD_get_size(md), '\0');
    unsigned int length = 0;
    // ok carries the first failure through the remaining steps, so the context is freed in one
    // place before the throw.
    bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (QByteArrayView part : parts)
        ok = ok && EVP_DigestUpdate(ctx, part.data(), static_cast<size_t>(part.size())) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()), &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::bad_alloc();
    return out;
}

} // namespace

QByteArray sha256(QByteArrayView bytes)
{
    return digest(EVP_sha256(), {bytes});
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}

QByteArray sha512(std::initializer_list<QByteArrayView> parts)
{
    return digest(EVP_sha512(), parts);
}

// Upper case is refused, so text that passes can be compared directly with sha256Hex output.
bool isLowerHexSha256(QStringView text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool letter = c >= u'a' && c <= u'f';
        if (!digit && !letter)
            return false;
    }
    return true;
}

struct Sha256Stream::State
{
    EVP_MD_CTX *ctx = nullptr;
    // Also runs when the Sha256Stream constructor throws, as m_state is complete by then; freeing
    // a null context does nothing.
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream()
    : m_state(std::make_unique<State>())
{
    m_state->ctx = EVP_MD_CTX_new();
    if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

// Defined here because destroying the unique_ptr needs the complete State.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(QByteArrayView bytes)
{
    EVP_DigestUpdate(m_state->ctx, bytes.data(), static_cast<size_t>(bytes.size()));
}

QString Sha256Stream::finishHex()
{
    QByteArray out(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->ctx, reinterpret_cast<unsigned char *>(out.data()), &length);
    return QString::fromLatin1(out.toHex());
}
