#pragma once

#include "models/account/device_grants.h"
#include "models/account/engine_host_session.h"

#include <functional>
#include <memory>

class AccountStore;

/// What the panel of the computer being signed in uses.
class DeviceSigninBackend
{
public:
    virtual ~DeviceSigninBackend() = default;
    virtual QCoro::Task<DeviceSigninSnapshot> begin() = 0;
    virtual QCoro::Task<DeviceSigninSnapshot> peek() = 0;
    virtual QCoro::Task<DeviceSigninSnapshot> restart() = 0;
    virtual QCoro::Task<> adoptInto(AccountStore &store) = 0;
};

/// The computer asks its own engine to run the device sign-in, and binds the account store to the
/// engine's session once approved.
class EngineDeviceSignin final : public DeviceSigninBackend
{
public:
    using Ask = std::function<QCoro::Task<json::object>(json::object fields)>;
    using SessionMaker = std::function<std::shared_ptr<EngineHostSession>()>;

    EngineDeviceSignin(Ask ask, SessionMaker makeSession);

    QCoro::Task<DeviceSigninSnapshot> begin() override;
    QCoro::Task<DeviceSigninSnapshot> peek() override;
    QCoro::Task<DeviceSigninSnapshot> restart() override;
    QCoro::Task<> adoptInto(AccountStore &store) override;

private:
    QCoro::Task<DeviceSigninSnapshot> askEngine(json::object fields);

    Ask m_ask;
    SessionMaker m_makeSession;
};
