#pragma once

#include "kit/life_token.h"
#include "models/account/auth_api.h"

#include <QByteArray>
#include <QString>

#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class AccountStore;
class Clock;
class Preferences;
enum class NetworkKind;

/// The uploader declines to upload now; the log sync keeps the batch for its next trigger.
class LogUploadDeferred : public std::runtime_error
{
public:
    explicit LogUploadDeferred(const QString &reason);
    [[nodiscard]] const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

inline const QString kMeteredDayKey = QStringLiteral("tavolune_log_upload_metered_utc_day");
inline const QString kMeteredBytesKey = QStringLiteral("tavolune_log_upload_metered_bytes");

/// At most 2 MiB of log uploads per UTC day on metered or unknown networks, counted in preferences.
class MeteredLogUploadBudget
{
public:
    static constexpr std::int64_t kLimitBytes = 2'097'152;
    MeteredLogUploadBudget(Preferences &preferences, Clock &clock);
    /// Counts `bytes` for today. Fails with LogUploadDeferred past the limit (nothing written), with
    /// std::logic_error for a corrupt stored day or count or a write the store did not keep, and with
    /// std::invalid_argument for a negative count.
    void charge(std::int64_t bytes);

private:
    Preferences &m_preferences;
    Clock &m_clock;
};

/// The app version as the service's `build`, or none when it is not a version the service takes.
[[nodiscard]] std::optional<QString> buildStampFor(const QString &appVersion);
/// gzip (RFC 1952) of `bytes`, deflate level 6.
[[nodiscard]] QByteArray gzipCompress(const QByteArray &bytes);

/// Delivers log-sync batches to the maker's log service: gzip JSON, install headers, the signed-in
/// account's bearer token, and the metered-network budget. UI thread.
class AppLogDirectUploader
{
public:
    /// The current account id for an install class: none while the account state is unknown.
    using CurrentAccountId = std::function<std::optional<QString>(const QString &installClass)>;
    /// One POST attempt with an access token or none.
    using PostStep = std::function<QCoro::Task<AuthResponse>(std::optional<QString> accessToken)>;
    /// Runs the POST step with the right token (refreshing once after a 401), or without one.
    using Authorize = std::function<QCoro::Task<AuthResponse>(PostStep step)>;
    using NetworkKindReader = std::function<NetworkKind()>;

    /// `base` must be https, or http to a loopback host (the local stand-in); with any other base
    /// every send is deferred, so a token never travels in the clear.
    AppLogDirectUploader(CurrentAccountId currentAccountId, Authorize authorize, QString base,
                         NetworkKindReader networkKind, AuthTransport transport, Preferences &preferences,
                         Clock &clock);
    ~AppLogDirectUploader();

    /// The log sync's send function: {"status":"ok","acked_seq":seq} or an exception.
    QCoro::Task<boost::json::object> send(boost::json::object batch);

    [[nodiscard]] const QString &uploadUrl() const { return m_uploadUrl; }

private:
    QCoro::Task<AuthResponse> postOnce(std::optional<QString> accessToken, QByteArray body,
                                       std::vector<std::pair<QByteArray, QByteArray>> headers);
    void chargeIfMetered(std::int64_t bytes);

    CurrentAccountId m_currentAccountId;
    Authorize m_authorize;
    QString m_base;
    QString m_uploadUrl;
    std::optional<QString> m_baseRefusal;
    NetworkKindReader m_networkKind;
    AuthTransport m_transport;
    Preferences &m_preferences;
    Clock &m_clock;
    std::unique_ptr<MeteredLogUploadBudget> m_budget;
    LifeToken m_life;
};

/// The authorise function over the account store: deferred while its status is unknown, through
/// `AccountStore::authorized` when signed in (a 401 becomes AuthApiError "unauthorized" so that the
/// store refreshes once and retries), else without a token.
[[nodiscard]] AppLogDirectUploader::Authorize accountLogUploadAuthorizer(AccountStore &store);
/// The account a batch must belong to: none while the store's status is unknown, else its user id,
/// else the install's sentinel id that the app log stamps for nobody signed in.
[[nodiscard]] AppLogDirectUploader::CurrentAccountId accountLogUploadIdentity(AccountStore &store);
