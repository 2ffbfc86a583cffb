#pragma once

#include "kit/fatal_handler.h"
#include "kit/preferences.h"
#include "main/connection_settings.h"
#include "main/root_gate.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/tcp_phase_probe.h"
#include "services/identity/host_identity.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/fake_link_transport.h"
#include "support/link_neighbour_fakes.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

/// A supervisor monitor the test steers: its page, the phase of its last status, and the change.
class FakeMonitor final : public MorvantMonitorView
{
public:
    [[nodiscard]] MorvantPage page() const override { return m_page; }
    [[nodiscard]] std::optional<QString> lastPhase() const override { return m_phase; }
    void set(MorvantPage page, std::optional<QString> phase)
    {
        m_page = page;
        m_phase = std::move(phase);
        emit changed();
    }

private:
    MorvantPage m_page = MorvantPage::None;
    std::optional<QString> m_phase;
};

/// A root gate over a real link on fake connections and virtual time, with its own stores; the log
/// goes to a temporary folder. `makeGate` builds the gate from `context()` after the test set it up.
class GateTest : public ::testing::Test
{
protected:
    using ms = std::chrono::milliseconds;
    using s = std::chrono::seconds;

    GateTest()
    {
        scope.setInstallIdLookup([this](const QString &address) { return identity.lastLearnedIdFor(address); });
        link.hooks.rediscovery.tcpProbe = [](const QString &, int) { return unreachable(); };
    }
    ~GateTest() override { gate.reset(); }

    static QCoro::Task<QString> unreachable() { co_return TcpPhase::kUnreachable; }

    RootGateContext context()
    {
        RootGateContext c;
        c.clock = &clock;
        c.link = &link;
        c.mixStore = &mix;
        c.hostIdentity = &identity;
        c.loadSettings = [this] { return loadSettings(preferences); };
        c.saveServerAddress = [this](QString address) { return saveServerAddress(preferences, address); };
        c.hasCompletedFirstRun = [this] { return hasCompletedFirstRun(preferences); };
        return c;
    }

    RootGate &makeGate(RootGateContext c)
    {
        gate = std::make_unique<RootGate>(std::move(c));
        return *gate;
    }
    RootGate &makeGate() { return makeGate(context()); }
    RootGate &makeGateAt(const QString &savedAddress)
    {
        preferences.setString(kServerAddressKey, savedAddress);
        return makeGate();
    }

    void advance(ms d) { clock.advance(d); }
    /// Completes the handshake of the latest dial.
    FakeLinkTransport *connectLatest()
    {
        auto *t = net.latest();
        t->completeHandshake();
        return t;
    }

    /// Completes the handshake of the link's next live dial, letting virtual time run until it dials.
    FakeLinkTransport *reconnect()
    {
        for (int i = 0; i < 120; ++i) {
            if (auto *t = net.latest(); t && !t->closed) {
                t->completeHandshake();
                return t;
            }
            advance(s(1));
        }
        ADD_FAILURE() << "the link never dialled again";
        return net.latest();
    }
    /// Lets `total` pass on a connected link, with an inbound frame every few seconds so that the
    /// link's liveness rule keeps it.
    void advanceConnected(FakeLinkTransport *t, ms total)
    {
        while (total > ms(0)) {
            const ms step = std::min(total, ms(4000));
            advance(step);
            total -= step;
            t->receive(json::object{{"event", "keepalive"}});
        }
    }

    int logged(const char *tag, const QString &summary)
    {
        int n = 0;
        for (const auto &record : logs.records(tag))
            n += jsonQString(record, "summary") == summary;
        return n;
    }
    std::vector<std::string> actionsSince(FakeLinkTransport *t, std::size_t from)
    {
        std::vector<std::string> out;
        for (std::size_t i = from; i < t->sent.size(); ++i)
            out.emplace_back(jsonString(t->sent[i], "action").value_or(""));
        return out;
    }
    /// Answers the latest frame of `action` with `fields` (its request_id added).
    static void reply(FakeLinkTransport *t, const std::string &action, json::object fields)
    {
        const auto sent = t->sentFrames(action);
        ASSERT_FALSE(sent.empty()) << "nothing sent for " << action;
        json::object frame{{"request_id", sent.back().at("request_id")}};
        for (const auto &f : fields)
            frame[f.key()] = f.value();
        t->receive(frame);
    }

    AppLogCapture logs;
    VirtualClock clock;
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    HostIdentity identity{preferences, clock};
    HostScope scope;
    MixStore mix{clock};
    MixStatusStore mixStatus{clock};
    EngineEventLogStore eventLog{scope};
    FakeLinkNetwork net;
    WebSocketService link{clock, net.factory(),
                          LinkWiring{.hostScope = &scope,
                                     .hostIdentity = &identity,
                                     .mixStore = &mix,
                                     .mixStatusStore = &mixStatus,
                                     .eventLogStore = &eventLog}};
    FakeMonitor monitor;
    std::unique_ptr<RootGate> gate;
};
