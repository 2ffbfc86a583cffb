#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

/// What the pack token source needs of the account store: running an action with a fresh access
/// token. Fails with `AuthApiError` ("no_session" when this device is not signed in).
class AccountAuthorizer
{
public:
    using Action = std::function<QCoro::Task<QString>(QString accessToken)>;
    virtual ~AccountAuthorizer() = default;
    virtual QCoro::Task<QString> authorized(Action action) = 0;
};

/// The bearer token source of song pack downloads: each call answers the account's current access
/// token. Without a session it fails with a `std::logic_error` that says to sign in; other failures
/// pass through. `account` must outlive the source.
[[nodiscard]] std::function<QCoro::Task<QString>()> accountDemoPackToken(AccountAuthorizer &account);
