#pragma once

#include "models/account/account_neighbours.h"
#include "models/account/auth_api.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class Clock;

/// A Google sign-in failure with its reason text.
class GoogleSignInFailure : public std::exception
{
public:
    explicit GoogleSignInFailure(QString kind, QString reason)
        : m_reason(std::move(reason))
        , m_what((kind + u'(' + m_reason + u')').toStdString())
    {}
    [[nodiscard]] const QString &reason() const { return m_reason; }
    [[nodiscard]] QString text() const { return QString::fromStdString(m_what); }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_reason;
    std::string m_what;
};

/// Google sign-in cannot run here at all.
class GoogleSignInUnavailable : public GoogleSignInFailure
{
public:
    explicit GoogleSignInUnavailable(QString reason)
        : GoogleSignInFailure(QStringLiteral("GoogleSignInUnavailable"), std::move(reason))
    {}
};

/// The browser round trip failed.
class GoogleSignInBrowserFlowFailed : public GoogleSignInFailure
{
public:
    explicit GoogleSignInBrowserFlowFailed(QString reason)
        : GoogleSignInFailure(QStringLiteral("GoogleSignInBrowserFlowFailed"), std::move(reason))
    {}
};

/// The provider gave an account without an id token (not raised by the desktop flow).
class GoogleSignInNoIdToken : public GoogleSignInFailure
{
public:
    GoogleSignInNoIdToken()
        : GoogleSignInFailure(
            QStringLiteral("GoogleSignInNoIdToken"),
            QStringLiteral("no idToken on the account — check that serverClientId is the WEB client id"))
    {}
};

[[nodiscard]] QString googleSignInErrorMessage(const std::exception_ptr &error);
/// {"code": …} for the gate's stage line; never the error's text.
[[nodiscard]] json::object googleSignInDiagnostic(const std::exception_ptr &error);

/// The PKCE pieces of one run: `state` (24 random bytes) and the verifier (32), base64url without
/// padding, and the S256 challenge of the verifier.
struct PkcePair
{
    QString state;
    QString verifier;
    QString challenge;
    [[nodiscard]] static PkcePair make();
};
[[nodiscard]] QString base64UrlNoPadding(const QByteArray &bytes);
[[nodiscard]] QString s256Challenge(const QString &verifier);

/// Google sign-in through the system browser: an authorization-code flow with PKCE whose redirect
/// comes back to a receiver of ours on 127.0.0.1; the account service exchanges the code.
class DesktopLoopbackGoogleSignInAdapter final : public GoogleSignInAdapter
{
public:
    struct Settings
    {
        QString clientId;
        QString baseUrl;
        QString authorizationEndpoint;
        std::chrono::milliseconds browserWait = std::chrono::seconds(180);
    };
    using BrowserOpener = std::function<bool(const QString &address)>;

    DesktopLoopbackGoogleSignInAdapter(Settings settings, AuthTransport transport, AuthGet get, BrowserOpener opener,
                                       Clock &clock);

    [[nodiscard]] bool isAvailable() const override { return true; }
    QCoro::Task<std::optional<QString>> obtainIdToken() override;
    QCoro::Task<std::optional<QString>> attemptSilentIdToken() override { co_return std::nullopt; }
    QCoro::Task<> clearCredentialState() override { co_return; }

private:
    QCoro::Task<> requireDesktopExchangeSurface();

    Settings m_settings;
    AuthApi m_api;
    AuthGet m_get;
    BrowserOpener m_opener;
    Clock &m_clock;
};

/// The platform's adapter with the build settings `TAVOLUNE_GOOGLE_DESKTOP_CLIENT_ID`,
/// `TAVOLUNE_GOOGLE_AUTH_ENDPOINT` and `TAVOLUNE_ACCOUNT_API_BASE`.
[[nodiscard]] std::unique_ptr<GoogleSignInAdapter> defaultGoogleSignInAdapter(
    Clock &clock, DesktopLoopbackGoogleSignInAdapter::BrowserOpener opener);
