/*
 * Carries the client's secret entries to the keychain under one service name and translates
 * between text and bytes. Each operation waits for the keychain's answer and passes its status
 * code through one shared mapping, so a missing entry and a real failure stay apart.
 */
#include "keychain_secure_store.h"

#include <QStringDecoder>

#include <utility>

namespace {

SecureStore::Answer answerFor(int status, const char *operation)
{
    if (status == 0)
        return {};
    if (status == Keychain::kItemNotFound)
        return {SecureStore::Status::NotFound, {}, {}};
    return {SecureStore::Status::Failed,
            {},
            QStringLiteral("keychain %1 failed: error %2").arg(QString::fromLatin1(operation)).arg(status)};
}

} // namespace

KeychainSecureStore::KeychainSecureStore(std::shared_ptr<Keychain> keychain, QString service)
    : m_keychain(std::move(keychain))
    , m_service(std::move(service))
{}

QCoro::Task<SecureStore::Answer> KeychainSecureStore::read(QString name)
{
    const Keychain::ReadAnswer read = co_await m_keychain->read(m_service, name);
    Answer answer = answerFor(read.status, "read");
    if (answer.status != Status::Ok)
        co_return answer;
    // Stateless makes a sequence cut off at the end of the data an error. The conversion runs when
    // decode's result is assigned to the string, so hasError() has to be asked after that line.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    answer.value = utf8.decode(read.data);
    if (utf8.hasError())
        co_return Answer{Status::Failed, {}, QStringLiteral("keychain item is not UTF-8 text")};
    co_return answer;
}

QCoro::Task<SecureStore::Answer> KeychainSecureStore::write(QString name, QString value)
{
    co_return answerFor(co_await m_keychain->write(m_service, name, value.toUtf8()), "write");
}

QCoro::Task<SecureStore::Answer> KeychainSecureStore::remove(QString name)
{
    // Removing an entry the keychain reports as missing gives NotFound, not Ok.
    co_return answerFor(co_await m_keychain->remove(m_service, name), "delete");
}
