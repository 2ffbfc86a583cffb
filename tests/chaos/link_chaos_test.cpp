// The link against a scripted engine on loopback, through randomised scenarios: drops before, during
// and after the handshake and in the middle of a chunked reply, busy replies with retry hints, late
// and lost replies, duplicate and out-of-order chunks, replies to unknown ids, pushes between
// replies, host holds with moving receive marks, build-check holds and reconnects. Time is virtual; the sockets are
// real, and every step waits until both ends have read what the other wrote.
//
// TAVOLUNE_CHAOS_SCENARIOS sets how many scenarios run (the test command runs a few);
// TAVOLUNE_CHAOS_SEED the first seed. Every scenario prints its seed; one scenario is replayed with
// TAVOLUNE_CHAOS_SEED=<seed> TAVOLUNE_CHAOS_SCENARIOS=1.
#include "scripted_engine.h"

#include "kit/fatal_handler.h"
#include "kit/log/dev_console.h"
#include "kit/preferences.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "services/host/tcp_phase_probe.h"
#include "services/identity/host_identity.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/async_answers.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

/// What the client side saw go wrong in one scenario.
struct Findings
{
    std::vector<std::string> items;
    void add(std::string what) { items.push_back(std::move(what)); }
};

/// The link's real WebSocket connection, watched: what it wrote and read, and whether it wrote after
/// its connection had ended.
class WatchedTransport final : public LinkTransport
{
public:
    enum class State { Idle, Dialing, Open, Ended };

    explicit WatchedTransport(Findings &findings)
        : m_findings(findings)
        , m_inner(std::make_unique<WebSocketTransport>())
    {
        LinkTransport *inner = m_inner.get();
        connect(inner, &LinkTransport::handshakeDone, this, [this] {
            state = State::Open;
            if (const auto ends = m_inner->connectionEnds())
                localPort = ends->localPort;
            emit handshakeDone();
        });
        connect(inner, &LinkTransport::handshakeFailed, this, [this](const QString &error) {
            state = State::Ended;
            emit handshakeFailed(error);
        });
        connect(inner, &LinkTransport::textReceived, this, [this](const QString &text) {
            ++received;
            emit textReceived(text);
        });
        connect(inner, &LinkTransport::nonTextReceived, this, &LinkTransport::nonTextReceived);
        connect(inner, &LinkTransport::streamError, this, [this](const QString &error) {
            state = State::Ended;
            emit streamError(error);
        });
        connect(inner, &LinkTransport::streamEnded, this, [this] {
            state = State::Ended;
            emit streamEnded();
        });
    }

    void open(const QUrl &url) override
    {
        m_inner->open(url);
        state = State::Dialing;
    }
    void sendText(const QString &text) override
    {
        if (closedByLink || state == State::Ended)
            m_findings.add("a frame went out on a closed connection: " + text.left(100).toStdString());
        m_inner->sendText(text);
        ++sent;
    }
    void close() override
    {
        closedByLink = true;
        m_inner->close();
    }
    [[nodiscard]] std::optional<int> closeCode() const override { return m_inner->closeCode(); }
    [[nodiscard]] QString closeReason() const override { return m_inner->closeReason(); }
    [[nodiscard]] std::optional<LinkConnectionEnds> connectionEnds() const override { return m_inner->connectionEnds(); }

    State state = State::Idle;
    bool closedByLink = false;
    quint16 localPort = 0;
    std::int64_t sent = 0;
    std::int64_t received = 0;

private:
    Findings &m_findings;
    std::unique_ptr<WebSocketTransport> m_inner;
};

/// One tracked gesture the scenario made and the outcomes reported for it.
struct Tap
{
    std::int64_t mark = 0;
    std::string action;
    std::string group;
    bool written = false;
    int reports = 0;
    std::optional<ActionAckOutcome> outcome;
};

/// The gestures a scenario draws from: the replayable ones of two replay groups, one that carries
/// `gesture_seq` and one that is retried when busy but never redelivered.
struct TapKind
{
    const char *action;
    const char *group;
    bool replayable;
    bool gestureSeq;
};
const TapKind kTapKinds[] = {
    {"transport_play", "transport", true, false},     {"transport_pause", "transport", true, false},
    {"set_theme", "theme", true, false},              {"transport_seek_relative", "seek", false, true},
    {"new_mix", "mix_lifecycle", false, false},
};

/// Pushes that arrive between replies.
const char *const kPushes[] = {
    R"({"event":"target_bpm_changed","target_bpm":124})",
    R"({"event":"worker_health_changed","worker":"mix_manager","worker_health":"degraded"})",
    R"({"event":"mix_quality_changed","mix_quality":"draft"})",
    R"({"event":"pool_changed","collection":"vocals"})",
    R"({"event":"no_such_event","x":1})",
};

/// One scenario: a fresh link and engine, the steps its seed draws, then a calm engine until
/// everything the scenario started has settled, then the checks.
class Scenario
{
public:
    explicit Scenario(std::uint64_t seed)
        : m_rng(seed)
        , m_engine(seed ^ 0x9e3779b97f4a7c15ULL)
    {
        m_scope.setInstallIdLookup([this](const QString &address) { return m_identity.lastLearnedIdFor(address); });
        m_link = std::make_unique<WebSocketService>(
            m_clock,
            [this] {
                auto transport = std::make_unique<WatchedTransport>(m_findings);
                m_transports.emplace_back(transport.get());
                return transport;
            },
            LinkWiring{.hostScope = &m_scope,
                       .hostIdentity = &m_identity,
                       .mixStore = &m_mix,
                       .mixStatusStore = &m_mixStatus,
                       .eventLogStore = &m_eventLog});
        // The diagnosis after a handshake time-out would dial the engine; it is not under test here.
        m_link->hooks.rediscovery.tcpProbe = [](const QString &, int) -> QCoro::Task<QString> {
            co_return TcpPhase::kUnreachable;
        };
        // The root gate's build check: when the scenario asks, the next host handshake is held
        // until a later step gives the verdict.
        m_link->hooks.connection.buildCheckHold = [this]() -> std::optional<QCoro::Task<bool>> {
            if (!std::exchange(m_holdNextHandshake, false))
                return std::nullopt;
            m_verdicts.push_back(std::make_shared<OneShot<int>>());
            return answerFrom(m_verdicts.back());
        };
    }

    ~Scenario()
    {
        m_link->disconnect();
        settleNetwork();
        m_link.reset();
    }

    /// Runs the scenario; the findings of both ends, empty when every promise held.
    std::vector<std::string> run()
    {
        m_link->connectVia(HostAddress{QStringLiteral("127.0.0.1"), m_engine.port(), false});
        actImpatiently();
        settleNetwork();
        const int steps = 10 + roll(30);
        for (int i = 0; i < steps; ++i)
            step();

        m_engine.setCalm(true);
        m_engine.releaseHeld();
        m_holdNextHandshake = false;
        for (const auto &verdict : m_verdicts)
            verdict->settle(1);
        // A connection the build check refused stays held until it ends.
        if (m_refusedBuild)
            m_engine.dropConnection(false);
        bool settled = false;
        // The longest wait is a host hold (180 s) after a dial that stalled (15 s) and the longest
        // reconnect delay (60 s).
        for (int second = 0; second < 400 && !settled; ++second) {
            settleNetwork();
            settled = everythingSettled();
            if (!settled)
                advance(milliseconds(1000));
        }
        if (!settled)
            m_findings.add("not settled 400 s after the engine calmed down: " + pendingSummary());
        check();

        m_summary = describe();
        std::vector<std::string> all = m_findings.items;
        all.insert(all.end(), m_engine.violations().begin(), m_engine.violations().end());
        return all;
    }

    /// What the scenario made and how often the link took its harder paths.
    [[nodiscard]] const std::string &summary() const { return m_summary; }

private:
    [[nodiscard]] std::string describe() const
    {
        std::string text = std::to_string(m_probes.size()) + " requests, " + std::to_string(m_taps.size()) +
                           " gestures, " + std::to_string(m_engine.dialsSeen()) + " dials";
        const json::object counters = m_link->wireLossCounters();
        for (const char *key : {"unacked", "busy_dropped", "redelivered", "superseded", "gave_up"})
            text += std::string(", ") + key + " " + std::to_string(jsonInt(counters, key).value_or(0));
        return text;
    }

    int roll(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_rng); }

    void step()
    {
        const int r = roll(100);
        if (r < 18) {
            startProbe();
        } else if (r < 38) {
            startTap();
        } else if (r < 60) {
            advance(pickDelay());
        } else if (r < 63) {
            m_clock.advance(pickDelay()); // a doze: time jumps with nothing read meanwhile
        } else if (r < 66) {
            // Whatever the time fired (a reconnect among it), the user acts before anything is read.
            m_clock.advance(pickDelay());
            actImpatiently();
        } else if (r < 71) {
            m_engine.dropConnection(roll(2) == 0);
        } else if (r < 76) {
            for (int i = 0, n = 1 + roll(2); i < n; ++i)
                m_engine.queueAdmission(static_cast<ScriptedEngine::Admission>(1 + roll(3)));
        } else if (r < 81) {
            m_engine.releaseHeld();
        } else if (r < 86) {
            m_engine.replyToUnknownId();
        } else if (r < 93) {
            m_engine.push(parseJson(kPushes[roll(static_cast<int>(std::size(kPushes)))])->get_object());
        } else if (r < 95) {
            m_holdNextHandshake = true;
        } else if (r < 97) {
            // The verdict of the oldest build check still out: passed, refused or broken.
            const auto open = std::find_if(m_verdicts.begin(), m_verdicts.end(),
                                           [](const auto &v) { return !v->isSettled(); });
            if (open != m_verdicts.end()) {
                const int verdict = roll(3) - 1;
                m_refusedBuild = m_refusedBuild || verdict == 0;
                (*open)->settle(verdict);
            }
        } else {
            m_link->didChangeAppLifecycleState(Qt::ApplicationActive);
        }
        settleNetwork();
    }

    /// Requests and gestures made before the dial under way has finished its handshake.
    void actImpatiently()
    {
        for (int i = 0, n = roll(3); i < n; ++i) {
            if (roll(2) == 0)
                startProbe();
            else
                startTap();
        }
    }

    milliseconds pickDelay()
    {
        static constexpr int kDelays[] = {50, 400, 1000, 2100, 2600, 5100, 10100, 15100, 20000};
        return milliseconds(roll(3) == 0 ? 1 + roll(6000) : kDelays[roll(static_cast<int>(std::size(kDelays)))]);
    }

    void startProbe()
    {
        // A request's number is its place in m_probes; the engine echoes it in its answer.
        const auto number = static_cast<std::int64_t>(m_probes.size());
        json::object request{{"action", "chaos_probe"}, {"probe", number}};
        if (roll(2) == 0)
            request["accept_chunked"] = true;
        const milliseconds timeout(roll(6) == 0 ? 20'000 : roll(3) == 0 ? 3'000 : 10'000);
        m_probes.push_back(std::make_shared<RequestResult>());
        fireAndForget(captureRequest(m_link->sendRequest(std::move(request), timeout), m_probes.back()));
    }

    void startTap()
    {
        const TapKind &kind = kTapKinds[roll(static_cast<int>(std::size(kTapKinds)))];
        auto tap = std::make_unique<Tap>();
        tap->mark = static_cast<std::int64_t>(m_taps.size());
        tap->action = kind.action;
        tap->group = kind.group;
        json::object frame{{"action", kind.action}, {"chaos_tap", tap->mark}};
        if (kind.gestureSeq)
            frame["gesture_seq"] = m_link->nextGestureSeq();
        Tap *t = tap.get();
        m_taps.push_back(std::move(tap));
        t->written = m_link->sendTracked(std::move(frame), kind.replayable,
                                         [this, t](ActionAckOutcome outcome, const std::optional<QString> &) {
                                             if (++t->reports > 1)
                                                 m_findings.add("gesture " + std::to_string(t->mark) + " (" + t->action +
                                                                ") was reported " + std::to_string(t->reports) +
                                                                " times, now as " + toWire(outcome).toStdString());
                                             t->outcome = outcome;
                                         });
    }

    /// Moves virtual time in slices, letting both ends read what they wrote after each.
    void advance(milliseconds total)
    {
        while (total.count() > 0) {
            const milliseconds slice = std::min(total, milliseconds(500));
            m_clock.advance(slice);
            total -= slice;
            settleNetwork();
        }
    }

    /// Every frame either end wrote has been read by the other, every dial has its answer (or is
    /// one the engine leaves unanswered), and every connection one end ended the other noticed.
    bool networkQuiet() const
    {
        int dialing = 0;
        const auto &connections = m_engine.connections();
        for (const auto &t : m_transports) {
            if (!t || t->closedByLink)
                continue;
            if (t->state == WatchedTransport::State::Dialing)
                ++dialing;
            if (t->state != WatchedTransport::State::Open)
                continue;
            const auto match = std::find_if(connections.begin(), connections.end(), [&](const auto &c) {
                return c->open && c->peerPort == t->localPort;
            });
            if (match == connections.end() || (*match)->received != t->sent || (*match)->sent != t->received)
                return false;
        }
        if (dialing != m_engine.stalledDials())
            return false;
        for (const auto &c : connections) {
            if (!c->open) {
                if (!c->gone)
                    return false;
                continue;
            }
            const bool matched = std::any_of(m_transports.begin(), m_transports.end(), [&](const auto &t) {
                return t && !t->closedByLink && t->state == WatchedTransport::State::Open && t->localPort == c->peerPort;
            });
            if (!matched)
                return false;
        }
        return true;
    }

    std::int64_t traffic() const
    {
        std::int64_t sum = m_engine.dialsSeen();
        for (const auto &t : m_transports)
            if (t)
                sum += t->sent + t->received;
        for (const auto &c : m_engine.connections())
            sum += c->sent + c->received + (c->gone ? 1 : 0);
        return sum;
    }

    void settleNetwork()
    {
        for (int round = 0; round < 100; ++round) {
            if (!waitUntil([this] { return networkQuiet(); }, 20'000)) {
                m_findings.add("the two ends never caught up with each other");
                return;
            }
            // Work the link queued for later may write again.
            const std::int64_t before = traffic();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (networkQuiet() && traffic() == before)
                return;
        }
        m_findings.add("the two ends kept talking after 100 rounds");
    }

    bool everythingSettled() const
    {
        const bool probesDone = std::all_of(m_probes.begin(), m_probes.end(), [](const auto &p) { return p->done; });
        return probesDone && m_link->pendingAckCount() == 0 && m_link->replayOutboxSize() == 0 && m_link->isConnected();
    }

    std::string pendingSummary() const
    {
        const auto waiting = std::count_if(m_probes.begin(), m_probes.end(), [](const auto &p) { return !p->done; });
        return std::to_string(waiting) + " requests waiting, " + std::to_string(m_link->pendingAckCount()) +
               " gestures pending, " + std::to_string(m_link->replayOutboxSize()) + " held for redelivery, " +
               (m_link->isConnected() ? "connected" : "not connected");
    }

    void check()
    {
        const ScriptedEngine::Ledger &ledger = m_engine.ledger();
        for (std::int64_t number = 0; number < static_cast<std::int64_t>(m_probes.size()); ++number) {
            const std::string name = "request " + std::to_string(number);
            const RequestResult &r = *m_probes[static_cast<std::size_t>(number)];
            if (!r.done) {
                m_findings.add(name + " never settled");
                continue;
            }
            const auto frames = ledger.probeFrames.find(number);
            if (frames != ledger.probeFrames.end() && frames->second > 3)
                m_findings.add(name + " went out " + std::to_string(frames->second) + " times");
            if (r.reply) {
                const std::string status(jsonString(*r.reply, "status").value_or(""));
                const auto answered = ledger.probeStatuses.find(number);
                if (jsonInt(*r.reply, "probe") != number)
                    m_findings.add(name + " was answered with another request's reply: " + encodeJson(*r.reply));
                else if (answered == ledger.probeStatuses.end() || !answered->second.contains(status))
                    m_findings.add(name + " returned a status the engine never sent it: " + status);
                continue;
            }
            static const std::string kTyped[] = {"WebSocket not connected", "WebSocket disconnected",
                                                 "Request timed out"};
            const bool typed = std::find(std::begin(kTyped), std::end(kTyped), r.error) != std::end(kTyped)
                               || r.error.starts_with("BusyRejectException(server busy")
                               || r.error.starts_with("HostHandshakeHeldException(");
            if (!typed)
                m_findings.add(name + " failed with an untyped failure: " + r.error);
        }

        for (std::size_t i = 0; i < m_taps.size(); ++i) {
            const Tap &t = *m_taps[i];
            const std::string name = "gesture " + std::to_string(t.mark) + " (" + t.action + ")";
            const auto applied = ledger.tapAppliedIds.find(t.mark);
            if (applied != ledger.tapAppliedIds.end() && applied->second.size() > 1)
                m_findings.add(name + " was applied by the engine under " + std::to_string(applied->second.size()) +
                               " ids");
            if (!t.written) {
                if (t.reports > 0)
                    m_findings.add(name + " was not written but reported an outcome");
                continue;
            }
            if (!t.outcome) {
                // Only a gesture a newer one of its group replaced while it waited for redelivery
                // may end without a word.
                const bool replaced = std::any_of(m_taps.begin() + static_cast<std::ptrdiff_t>(i) + 1, m_taps.end(),
                                                  [&](const auto &later) { return later->written && later->group == t.group; });
                if (!replaced)
                    m_findings.add(name + " never settled");
                continue;
            }
            const auto answers = ledger.tapAnswers.find(t.mark);
            auto engineSaid = [&](std::initializer_list<const char *> statuses) {
                if (answers == ledger.tapAnswers.end())
                    return false;
                return std::any_of(statuses.begin(), statuses.end(),
                                   [&](const char *s) { return answers->second.contains(s); });
            };
            if (*t.outcome == ActionAckOutcome::Applied && !engineSaid({"success", "ignored"}))
                m_findings.add(name + " was reported applied though the engine never applied it");
            if (*t.outcome == ActionAckOutcome::Refused && !engineSaid({"error"}))
                m_findings.add(name + " was reported refused though the engine never refused it");
        }
    }

    std::mt19937_64 m_rng;
    std::string m_summary;
    Findings m_findings;
    std::vector<std::shared_ptr<RequestResult>> m_probes;
    std::vector<std::unique_ptr<Tap>> m_taps;
    std::vector<QPointer<WatchedTransport>> m_transports;
    bool m_holdNextHandshake = false;
    bool m_refusedBuild = false;
    std::vector<std::shared_ptr<OneShot<int>>> m_verdicts;
    ScriptedEngine m_engine;
    VirtualClock m_clock;
    QTemporaryDir m_dir;
    Preferences m_preferences{m_dir.filePath(QStringLiteral("prefs.ini"))};
    HostIdentity m_identity{m_preferences, m_clock};
    HostScope m_scope;
    MixStore m_mix{m_clock};
    MixStatusStore m_mixStatus{m_clock};
    EngineEventLogStore m_eventLog{m_scope};
    std::unique_ptr<WebSocketService> m_link;
};

std::uint64_t fromEnvironment(const char *name, std::uint64_t fallback)
{
    bool ok = false;
    const std::uint64_t value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

TEST(LinkChaos, EveryScenarioKeepsTheLinksPromises)
{
    AppLogCapture logs;
    const auto quiet = DevConsole::setSink([](const QString &) {});
    const std::uint64_t count = fromEnvironment("TAVOLUNE_CHAOS_SCENARIOS", 12);
    const std::uint64_t first = fromEnvironment("TAVOLUNE_CHAOS_SEED", 1);
    int failed = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        std::vector<std::string> findings;
        std::string summary;
        {
            Scenario scenario(seed);
            findings = scenario.run();
            summary = scenario.summary();
        }
        std::printf("chaos seed %llu: %s: %s\n", static_cast<unsigned long long>(seed), summary.c_str(),
                    findings.empty() ? "ok" : "VIOLATED");
        std::fflush(stdout);
        if (findings.empty())
            continue;
        ++failed;
        std::string all;
        for (const auto &f : findings)
            all += "\n  " + f;
        ADD_FAILURE() << "seed " << seed << " (replay: TAVOLUNE_CHAOS_SEED=" << seed
                      << " TAVOLUNE_CHAOS_SCENARIOS=1):" << all;
    }
    std::printf("chaos: %llu scenarios from seed %llu, %d with violations\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(first), failed);
    DevConsole::setSink(quiet);
}

} // namespace
