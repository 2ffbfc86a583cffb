/*
 * Stores, returns and deletes one refresh token on behalf of a method channel. `registerChannel`
 * routes each call to `handle`, which awaits the `Keychain` and turns its status number into a
 * method result. The implementation here wraps each QtKeychain job in a coroutine that resumes
 * when the job finishes.
 */
#include "token_vault.h"

#include <QMetaType>
#include <QStringDecoder>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

// The header states the number itself so that its users need not include QtKeychain; the build
// stops here if the two ever differ.
static_assert(Keychain::kItemNotFound == QKeychain::EntryNotFound);

namespace {

MethodResult failure(const char *operation, int status)
{
    return MethodResult::error(
        QStringLiteral("vault_error"),
        QStringLiteral("keychain %1 failed: OSStatus %2").arg(QString::fromLatin1(operation)).arg(status));
}

class QtKeychainStore final : public Keychain
{
public:
    // Parameters are taken by value because a coroutine can outlive the caller's arguments once it
    // suspends.
    QCoro::Task<ReadAnswer> read(QString service, QString key) override
    {
        // The coroutine frame owns the job across the wait, so its error and data can still be
        // read after `finished`.
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        prepare(*job, key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        co_return ReadAnswer{static_cast<int>(job->error()), job->binaryData()};
    }

    QCoro::Task<int> write(QString service, QString key, QByteArray data) override
    {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
        prepare(*job, key);
        job->setBinaryData(data);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        co_return static_cast<int>(job->error());
    }

    QCoro::Task<int> remove(QString service, QString key) override
    {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
        prepare(*job, key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        co_return static_cast<int>(job->error());
    }

private:
    static void prepare(QKeychain::Job &job, const QString &key)
    {
        // The `unique_ptr` in each operation deletes the job; automatic deletion would free it a
        // second time.
        job.setAutoDelete(false);
        job.setKey(key);
        // A token must never land in a plain file when no secret store answers.
        job.setInsecureFallback(false);
    }
};

} // namespace

std::unique_ptr<Keychain> makeSystemKeychain()
{
    return std::make_unique<QtKeychainStore>();
}

QCoro::Task<MethodResult> TokenVault::handle(QString method, QVariant arguments)
{
    if (method == QLatin1String("read")) {
        const Keychain::ReadAnswer answer = co_await m_keychain.read(kRefreshTokenService, kRefreshTokenKey);
        // No stored token is a normal state: the caller gets success without a value, not an
        // error.
        if (answer.status == Keychain::kItemNotFound)
            co_return MethodResult::success();
        if (answer.status != 0)
            co_return failure("read", answer.status);
        // With Stateless, a sequence cut off at the end of the data counts as an error instead of
        // being kept for a later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString token = decoder(answer.data);
        // Meaningful only after the conversion to QString above, which does the decoding. The
        // separate code tells a damaged item from a failed store.
        if (decoder.hasError())
            co_return MethodResult::error(QStringLiteral("vault_unrecoverable"),
                                          QStringLiteral("keychain item is not a UTF-8 token"));
        co_return MethodResult::success(token);
    }
    if (method == QLatin1String("write")) {
        // Arguments that are not a map become an invalid variant, so the single check below
        // rejects them too.
        const QVariant token = arguments.typeId() == QMetaType::QVariantMap
                                   ? arguments.toMap().value(QStringLiteral("token"))
                                   : QVariant();
        // The type is tested first because `toString` would also turn a number such as 42 into
        // text. An empty token is refused before it can replace the stored one.
        if (token.typeId() != QMetaType::QString || token.toString().isEmpty())
            co_return MethodResult::error(QStringLiteral("vault_error"), QStringLiteral("write needs a token"));
        const int status = co_await m_keychain.write(kRefreshTokenService, kRefreshTokenKey, token.toString().toUtf8());
        if (status != 0)
            co_return failure("write", status);
        co_return MethodResult::success();
    }
    if (method == QLatin1String("delete")) {
        const int status = co_await m_keychain.remove(kRefreshTokenService, kRefreshTokenKey);
        // Deleting a missing item succeeds, so a repeated delete does no harm.
        if (status != 0 && status != Keychain::kItemNotFound)
            co_return failure("delete", status);
        co_return MethodResult::success();
    }
    co_return MethodResult::notImplemented();
}

void TokenVault::registerChannel(TokenVault &vault)
{
    // `handle` copies both arguments, so the references need not outlive its first suspension.
    MethodChannel(kTokenVaultChannel, ChannelEnd::Host)
        .setMethodCallHandler(
            [&vault](const QString &method, const QVariant &arguments) { return vault.handle(method, arguments); });
}
