#pragma once

#include "kit/json.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The one failure of account-service calls and of the account store's own refusals.
class AuthApiError : public std::exception
{
public:
    AuthApiError(QString code, std::optional<int> status = std::nullopt, std::optional<QString> detail = std::nullopt);

    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] std::optional<int> status() const { return m_status; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    /// "AuthApiError(code, HTTP 400, detail)" for log lines.
    [[nodiscard]] QString text() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    std::optional<int> m_status;
    std::optional<QString> m_detail;
    std::string m_what;
};

/// The user sentence for any failure of an account call; `error` may be null or any exception.
[[nodiscard]] QString authErrorMessage(const std::exception_ptr &error);
[[nodiscard]] QString authErrorMessage(const AuthApiError &error);

/// The first 8 characters of an id: the only form in which account and device ids are shown or logged.
[[nodiscard]] QString shortId(const QString &id);

struct AuthRequest
{
    QString url;
    json::object body;
    std::optional<QString> bearerToken;
    QString method = QStringLiteral("POST");
    /// Posted as it is instead of `body`, with `headers` (which then name the content type).
    std::optional<QByteArray> rawBody = std::nullopt;
    std::vector<std::pair<QByteArray, QByteArray>> headers = {};
};

struct AuthResponse
{
    int statusCode = 0;
    QString body;
};

/// Performs one request; fails only with `AuthApiError` "network" when no usable answer came.
using AuthTransport = std::function<QCoro::Task<AuthResponse>(AuthRequest)>;
/// A plain GET of an address without headers.
using AuthGet = std::function<QCoro::Task<AuthResponse>(QString url)>;

struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    std::optional<QString> userId;
};

struct AccountDisplay
{
    std::optional<QString> email;
    bool isPrivateEmail = false;
    bool operator==(const AccountDisplay &) const = default;

    /// Throws `AuthApiError` "bad_response" naming `context` when `value` breaks the format.
    [[nodiscard]] static AccountDisplay fromJson(const json::value *value, const QString &context);
};

struct AccountDeletionResult
{
    QString appleRevoke = QStringLiteral("none");
    bool googleManualRevokeRequired = false;
    bool appleManualRevokeRequired = false;

    [[nodiscard]] static AccountDeletionResult fromJson(const json::object &reply);
    [[nodiscard]] AccountDeletionResult withGoogleDisconnected() const;
};

/// Whether `baseUrl` may carry account calls: an https origin, or plain http to this computer (the
/// local stand-in). Any other base would send codes and tokens in the clear or elsewhere.
[[nodiscard]] bool isAllowedAccountBase(const QString &baseUrl);

/// The account service's sign-in API over an injected transport. Immutable; holds no connection.
class AuthApi
{
public:
    AuthApi(QString baseUrl, AuthTransport transport);

    [[nodiscard]] const QString &baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const AuthTransport &transport() const { return m_transport; }

    QCoro::Task<> requestOtp(QString email) const;
    QCoro::Task<AuthSession> verifyOtp(QString email, QString code) const;
    QCoro::Task<AuthSession> refreshSession(QString refreshToken) const;
    QCoro::Task<> revoke(QString refreshToken) const;
    QCoro::Task<> convertGuid(QString accessToken, QString guid) const;
    QCoro::Task<AuthSession> googleSignIn(QString idToken) const;
    QCoro::Task<QString> googleDesktopExchange(QString code, QString codeVerifier, QString redirectUri) const;
    /// An empty `pairingPubkey` is a programming error (std::invalid_argument); absent means no key.
    QCoro::Task<QString> lanHostProof(QString accessToken, QString hostInstallId,
                                      std::optional<QString> pairingPubkey = std::nullopt) const;
    QCoro::Task<AccountDeletionResult> deleteAccount(QString accessToken,
                                                     std::optional<QString> expectedUserId = std::nullopt) const;
    QCoro::Task<AccountDisplay> accountDisplay(QString accessToken) const;

    /// One call: the decoded reply object of a 2xx answer, else the failure.
    QCoro::Task<json::object> post(QString path, json::object body, std::optional<QString> bearerToken = std::nullopt,
                                   QString method = QStringLiteral("POST")) const;

private:
    QString m_baseUrl;
    AuthTransport m_transport;
};

/// Decodes an answer as `AuthApi` does: the reply object of a 2xx status, else `AuthApiError`.
[[nodiscard]] json::object decodeAuthReply(const AuthResponse &response);
/// Reads a session reply; `requireUserId` for sign-ins, not for refresh.
[[nodiscard]] AuthSession readAuthSession(const json::object &reply, bool requireUserId);
/// A JSON object of text members in the given order (built outside coroutines, where GCC rejects
/// braced JSON initialisers).
[[nodiscard]] json::object textFields(std::initializer_list<std::pair<const char *, QString>> fields);
/// The reply's keys joined by ",", never its values.
[[nodiscard]] QString replyKeys(const json::object &reply);
