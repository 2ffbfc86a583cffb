/*
 * Loads an Ed25519 signing key from a PEM file, or makes one and saves it on first use, so the key
 * stays the same across runs. OpenSSL converts between PEM and the 32-byte seed that Ed25519Signer
 * is built from. Each failure ends in fail(), which throws.
 */
#include "signing_key_file.h"

#include "ed25519_signer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &path, const QString &what)
{
    throw std::runtime_error(QStringLiteral("signing key %1: %2").arg(path, what).toStdString());
}

// Writes the key unencrypted, as no cipher is passed. Returns an empty array when an OpenSSL step
// fails, which the caller must check.
QByteArray pemOf(const Ed25519Signer &signer)
{
    const QByteArray seed = signer.seed();
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char *>(seed.constData()),
                                                 static_cast<size_t>(seed.size()));
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (key && bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // Copied out because the memory belongs to `bio` and goes away with BIO_free().
        pem = QByteArray(data, static_cast<qsizetype>(length));
    }
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

std::unique_ptr<Ed25519Signer> fromPem(const QString &path, const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    QByteArray seed(32, '\0');
    size_t length = 32;
    // The type is checked first, so a valid PEM of another kind, such as RSA, is rejected.
    // `length` goes in as the buffer size and comes back as the bytes written.
    const bool ok = key && EVP_PKEY_id(key) == EVP_PKEY_ED25519
                    && EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char *>(seed.data()), &length) == 1
                    && length == 32;
    EVP_PKEY_free(key);
    // Thrown only after both OpenSSL objects are freed, as nothing else would release them.
    if (!ok)
        fail(path, QStringLiteral("not an Ed25519 private key in PEM"));
    return std::make_unique<Ed25519Signer>(seed);
}

void writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            fail(path, QStringLiteral("cannot make the folder %1").arg(folder));
        ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
    }
    // Made with owner-only access from the start, beside the final name, then moved over it.
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".tmp"));
    ::unlink(temp.constData());
    // O_EXCL refuses a file that already exists, which is why a leftover from an interrupted run
    // is unlinked first.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        fail(path, QString::fromLocal8Bit(std::strerror(errno)));
    // A short write counts as failure, so a truncated key never reaches the final name.
    const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        // Taken before unlink(), which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temp.constData());
        fail(path, reason);
    }
}

} // namespace

std::unique_ptr<Ed25519Signer> loadOrCreateSigningKey(const QString &path)
{
    QFile file(path);
    // An existing file that cannot be read or parsed throws instead of being replaced, since a new
    // key would change the signer's identity.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            fail(path, file.errorString());
        return fromPem(path, file.readAll());
    }
    auto signer = std::make_unique<Ed25519Signer>();
    const QByteArray pem = pemOf(*signer);
    if (pem.isEmpty())
        fail(path, QStringLiteral("the new key could not be written as PEM"));
    // Throws when saving fails, so no caller gets a key that would be gone on the next run.
    writeOwnerOnly(path, pem);
    return signer;
}
