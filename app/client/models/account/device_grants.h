#pragma once

#include "models/account/auth_api.h"
#include "models/account/engine_host_session.h"
#include "models/join_payload.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

enum class DeviceSigninState { Idle, Pending, Approved, Denied, Expired, Cancelled, Failed };
[[nodiscard]] QString deviceSigninStateName(DeviceSigninState state);

/// The engine's answer about a device sign-in.
struct DeviceSigninSnapshot
{
    DeviceSigninState state = DeviceSigninState::Idle;
    std::optional<QString> userCode;
    std::optional<QString> verificationUri;
    std::optional<QString> verificationUriComplete;
    std::chrono::seconds expiresIn{0};
    std::optional<QString> error;
    std::optional<QString> lastError;

    /// Reads a success reply; fails with `HostSessionError` "malformed_reply".
    [[nodiscard]] static DeviceSigninSnapshot fromReply(const json::object &reply);
};

/// The request another computer shows, as the approving device acts on it.
struct DeviceApprovalLink
{
    QString userCode;
    QString hostInstallId;
    std::optional<QString> joinSecret;

    bool operator==(const DeviceApprovalLink &) const = default;
    /// Never shows the secret.
    [[nodiscard]] QString text() const;
    [[nodiscard]] std::optional<JoinPayload> joinPayload() const;
};

struct DeviceGrantView
{
    QString hostName;
    QString platform;
    std::optional<bool> sameNetwork;
    AccountDisplay account;
};

/// A signed-in device looks up, approves or denies another computer's request at the account service.
class DeviceGrantApi
{
public:
    DeviceGrantApi(QString baseUrl, AuthTransport transport);

    QCoro::Task<DeviceGrantView> lookup(DeviceApprovalLink link, QString accessToken) const;
    QCoro::Task<> approve(DeviceApprovalLink link, QString accessToken) const;
    QCoro::Task<> deny(DeviceApprovalLink link, QString accessToken) const;

private:
    QCoro::Task<json::object> post(QString path, DeviceApprovalLink link, QString accessToken) const;
    QCoro::Task<> decide(QString path, QString what, DeviceApprovalLink link, QString accessToken) const;

    QString m_baseUrl;
    AuthTransport m_transport;
};
