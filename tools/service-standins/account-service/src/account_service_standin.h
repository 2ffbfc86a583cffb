#pragma once

#include "standin_http.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace standin {
class StandinStateStore;
}

/// The account service: e-mailed codes the test reads, sessions with rotating refresh tokens,
/// access tokens it can expire, Google's desktop code exchange (with the PKCE check), device grants
/// that expire and deletion. With a data folder it keeps its accounts and tokens there between runs
/// (tokens only as digests, in an owner-only file); without one it keeps them in memory. It logs no
/// token.
class AccountServiceStandin : public QObject
{
    Q_OBJECT
public:
    /// `dataFolder` empty: nothing is kept beyond this object.
    explicit AccountServiceStandin(const QString &dataFolder = {}, QObject *parent = nullptr);
    ~AccountServiceStandin() override;

    /// How long a device sign-in waits for its approval.
    static constexpr int kDeviceGrantSeconds = 600;
    /// The service's clock in milliseconds (a steady clock unless a test sets its own).
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    [[nodiscard]] QString baseUrl() const;
    [[nodiscard]] StandinHttpServer &http() { return *m_http; }

    /// The last code mailed to `email`.
    [[nodiscard]] std::optional<QString> lastCode(const QString &email) const;
    /// The user id of `email`, once it signed in.
    [[nodiscard]] std::optional<QString> userIdOf(const QString &email) const;
    /// Every access token issued so far now answers 401 "unauthorized".
    void expireAccessTokens();
    /// What Google would hand the browser: a code bound to the challenge and redirect it saw.
    [[nodiscard]] QString issueGoogleCode(const QString &email, const QString &codeChallenge,
                                          const QString &redirectUri);
    void setGoogleSurface(bool available) { m_googleSurface = available; }
    /// Where the stand-in plays Google's consent page for a browser: any e-mail signs in.
    static constexpr const char *kGoogleConsentPath = "/o/oauth2/v2/auth";
    /// A computer's pending device sign-in, as the engine would start it.
    void addDeviceRequest(const QString &userCode, const QString &hostInstallId, const QString &hostName);
    /// "pending", "approved:<user id>" or "denied"; empty once the engine took the session.
    [[nodiscard]] QString deviceRequestState(const QString &userCode) const;
    /// Every secret handed out so far (codes, tokens, id tokens, device codes) and every PKCE verifier
    /// shown to it, for tests that search files for them.
    [[nodiscard]] QStringList secretsIssued() const { return m_issued; }
    /// Refresh tokens that would still give a session (a deleted account's give none).
    [[nodiscard]] int activeRefreshTokens() const;

signals:
    /// A sign-in code was "mailed" to `email` (the run shows it where the user can read it).
    void codeMailed(const QString &email, const QString &code);

private:
    StandinResponse handle(const StandinRequest &request);
    /// A random id with `prefix`; a secret one is remembered in `secretsIssued`.
    QString mint(const char *prefix, int bytes = 16, bool secret = true);
    StandinResponse session(const QString &userId);
    StandinResponse googleConsent(const StandinRequest &request);
    std::optional<QString> bearerUser(const StandinRequest &request) const;
    /// Forgets device sign-ins whose time ran out.
    void dropExpiredDevices();
    /// Whole seconds a device sign-in has left.
    [[nodiscard]] qint64 secondsLeft(qint64 expiresAtMs) const;
    void restore();
    void save() const;

    std::unique_ptr<StandinHttpServer> m_http;
    QHash<QString, QString> m_codes;   // email → code
    QHash<QString, QString> m_users;   // email → user id
    QHash<QString, QString> m_refresh; // refresh token's digest → user id
    QHash<QString, QString> m_access;  // access token's digest → user id
    QSet<QString> m_deleted;
    struct GoogleCode
    {
        QString email, challenge, redirect;
    };
    QHash<QString, GoogleCode> m_googleCodes;
    QHash<QString, QString> m_idTokens; // id token → email
    struct DeviceRequest
    {
        QString hostInstallId, hostName, state = QStringLiteral("pending"), userId, deviceCode;
        qint64 expiresAtMs = 0;
    };
    QHash<QString, DeviceRequest> m_devices; // user code → request
    bool m_googleSurface = true;
    QStringList m_issued;
    std::function<qint64()> m_nowMs;
    std::unique_ptr<standin::StandinStateStore> m_store;
};
