#pragma once

#include "models/morvant_status.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class Clock;

/// The supervisor's control API as the monitor calls it. Every call completes with its result or
/// throws a `MorvantException`.
class MorvantApi
{
public:
    virtual ~MorvantApi() = default;
    virtual QCoro::Task<MorvantStatus> status() = 0;
    virtual QCoro::Task<MorvantCommandResult> startEngine() = 0;
    virtual QCoro::Task<MorvantCommandResult> stopEngine() = 0;
    virtual QCoro::Task<MorvantCommandResult> retrySetup() = 0;
    virtual QCoro::Task<MorvantCommandResult> uninstall(bool removeLibraryData) = 0;
};

/// The client's only caller of the supervisor's control API, over HTTP on loopback. Keeps no state
/// between calls; calls may overlap. UI thread.
class HttpMorvantClient final : public MorvantApi
{
public:
    static constexpr std::chrono::milliseconds kLimit{3000};

    /// `baseUri` defaults to http://127.0.0.1:6788; any host but 127.0.0.1 or localhost throws
    /// `std::invalid_argument`. `limit` bounds the wait for the head, then again for the body.
    explicit HttpMorvantClient(Clock &clock, std::optional<QUrl> baseUri = std::nullopt,
                               std::chrono::milliseconds limit = kLimit);

    [[nodiscard]] const QUrl &baseUri() const { return m_base; }

    QCoro::Task<MorvantStatus> status() override;
    QCoro::Task<MorvantCommandResult> startEngine() override;
    QCoro::Task<MorvantCommandResult> stopEngine() override;
    QCoro::Task<MorvantCommandResult> retrySetup() override;
    QCoro::Task<MorvantCommandResult> uninstall(bool removeLibraryData) override;

private:
    struct Response
    {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<Response> send(QString method, QString path, std::optional<QByteArray> body);
    QCoro::Task<MorvantCommandResult> command(QString path, std::optional<QByteArray> body = std::nullopt);
    [[nodiscard]] QString requestName(const QString &method, const QString &path) const;

    Clock &m_clock;
    QUrl m_base;
    std::chrono::milliseconds m_limit;
};

/// The rejected failure of an unexpected HTTP status: the body, or its text member `error`.
[[nodiscard]] MorvantException morvantRejected(const QString &method, const QString &path, int status,
                                               const QByteArray &body);
