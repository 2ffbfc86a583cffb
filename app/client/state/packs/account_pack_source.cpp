#include "state/packs/account_pack_source.h"

#include "models/account/account_status.h"
#include "state/account/account_store.h"

#include <stdexcept>

namespace {

QCoro::Task<json::value> asJson(AccountAuthorizer::Action action, QString accessToken)
{
    const QString out = co_await action(std::move(accessToken));
    co_return json::value(json::string(out.toStdString()));
}

} // namespace

AccountPackSource::AccountPackSource(AccountStore &store, QObject *parent)
    : PackAccountSource(parent)
    , m_store(store)
    , m_token(accountDemoPackToken(*this))
{
    connect(&store, &AccountStore::changed, this, &PackAccountSource::changed);
}

std::optional<QString> AccountPackSource::signedInUserId() const
{
    const auto &id = m_store.userId();
    if (m_store.status() != AccountStatus::SignedIn || !id || id->isEmpty())
        return std::nullopt;
    return id;
}

QCoro::Task<std::optional<QString>> AccountPackSource::accessToken()
{
    try {
        const QString token = co_await m_token();
        co_return std::optional<QString>(token);
    } catch (const std::logic_error &) {
        // No session on this device: the pack client asks the person to sign in.
    }
    co_return std::optional<QString>();
}

QCoro::Task<QString> AccountPackSource::authorized(Action action)
{
    // Named before the co_await: a lambda made inside the awaited expression is destroyed twice by GCC 12.
    AccountStore::AuthorizedCall call = [action](QString token) { return asJson(action, std::move(token)); };
    const json::value result = co_await m_store.authorized(std::move(call));
    co_return QString::fromStdString(std::string(result.as_string()));
}
