/*
 * Runs a device sign-in through the engine and returns its state as snapshots. The three request
 * methods differ only in the flag they send, and askEngine handles their replies and failures in
 * one place.
 */
#include "state/account/engine_device_signin.h"

#include "state/account/account_store.h"

EngineDeviceSignin::EngineDeviceSignin(Ask ask, SessionMaker makeSession)
    : m_ask(std::move(ask))
    , m_makeSession(std::move(makeSession))
{}

QCoro::Task<DeviceSigninSnapshot> EngineDeviceSignin::askEngine(json::object fields)
{
    json::object reply;
    try {
        reply = co_await m_ask(std::move(fields));
    } catch (const HostSessionError &) {
        throw;
    } catch (const std::exception &e) {
        // Other standard exceptions leave as a "transport" error that keeps their what() text.
        throw HostSessionError(QStringLiteral("transport"), QString::fromUtf8(e.what()));
    }
    // Any other status throws too, so a returned snapshot always comes from a success.
    if (jsonString(reply, "status") != "success")
        throw HostSessionError::fromReply(reply);
    co_return DeviceSigninSnapshot::fromReply(reply);
}

QCoro::Task<DeviceSigninSnapshot> EngineDeviceSignin::begin()
{
    return askEngine(json::object());
}

QCoro::Task<DeviceSigninSnapshot> EngineDeviceSignin::peek()
{
    json::object fields;
    fields["peek"] = true;
    return askEngine(std::move(fields));
}

QCoro::Task<DeviceSigninSnapshot> EngineDeviceSignin::restart()
{
    json::object fields;
    fields["restart"] = true;
    return askEngine(std::move(fields));
}

QCoro::Task<> EngineDeviceSignin::adoptInto(AccountStore &store)
{
    return store.bindHost(m_makeSession());
}
