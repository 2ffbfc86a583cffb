/*
 * Obtains an account's access token by authorizing a call that simply returns the token it
 * receives.
 */
#include "state/library/demo_pack_token.h"

#include "models/account/auth_api.h"

#include <stdexcept>

namespace {

QCoro::Task<QString> passToken(QString accessToken)
{
    co_return accessToken;
}

QCoro::Task<QString> tokenFrom(AccountAuthorizer &account)
{
    try {
        co_return co_await account.authorized(&passToken);
    } catch (const AuthApiError &e) {
        // Only a missing session becomes the error below; other codes pass through unchanged.
        if (e.code() != QLatin1String("no_session"))
            throw;
    }
    throw std::logic_error("sign in to download demo collections: this device has no account session, and the "
                           "collections door is per-account");
}

} // namespace

std::function<QCoro::Task<QString>()> accountDemoPackToken(AccountAuthorizer &account)
{
    // Captured by reference, so the account must outlive the returned function.
    return [&account] { return tokenFrom(account); };
}
