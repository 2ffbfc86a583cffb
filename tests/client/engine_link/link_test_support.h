/*
 * Lets tests drive coroutine calls on a link without a real network or real waiting. A call is
 * started and left running, and its end is recorded in a shared outcome that the test reads later.
 * In between, the test moves the virtual clock or feeds frames through the fake connection, so an
 * outcome may be inspected while its call is still waiting. The fixture owns the link and the
 * stores, identity and clock it is wired to, which makes member order part of its contract.
 */
#pragma once

#include "kit/fatal_handler.h"
#include "kit/one_shot.h"
#include "models/affordance_result.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "services/host/tcp_phase_probe.h"
#include "services/identity/host_identity.h"
#include "kit/preferences.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/fake_link_transport.h"
#include "support/async_answers.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/// What a finished host handshake writes before anything else: the cold-open burst.
inline const std::vector<std::string> kHostColdOpenBurst{
    "note_presence",           "get_mix_content",          "get_engine_state",
    "get_engine_capabilities", "get_playlist_clip_counts", "get_audio_health"};

/// What a call under test became: a tracked or fire-and-forget send's written flag, or a request's
/// outcome as text ("error: <text>" or what the method answered).
struct CallOutcome
{
    // Stays false while the call is suspended, which is how a test tells "still waiting" from
    // "ended with empty text".
    bool done = false;
    std::string text;
};

// The task and the outcome are taken by value so that they live in the coroutine frame; the
// caller's statement is over long before a suspended call resumes.
template<class T, class Show>
QCoro::Task<> captureAs(QCoro::Task<T> task, std::shared_ptr<CallOutcome> out, Show show)
{
    try {
        T value = co_await std::move(task);
        out->text = show(value);
    } catch (const std::exception &e) {
        // Only exceptions derived from std::exception become text. Any other type leaves this
        // coroutine with `done` still false.
        out->text = std::string("error: ") + e.what();
    }
    out->done = true;
}

inline std::shared_ptr<CallOutcome> started(QCoro::Task<json::object> task)
{
    auto out = std::make_shared<CallOutcome>();
    fireAndForget(captureAs(std::move(task), out, [](const json::object &reply) { return encodeJson(reply); }));
    return out;
}

inline std::shared_ptr<CallOutcome> started(QCoro::Task<AffordanceResult> task)
{
    auto out = std::make_shared<CallOutcome>();
    // Only the status is kept, so other parts of the result can't be checked through this outcome.
    fireAndForget(captureAs(std::move(task), out,
                            [](const AffordanceResult &r) { return affordanceStatusText(r.status).toStdString(); }));
    return out;
}

inline std::shared_ptr<CallOutcome> started(QCoro::Task<QStringList> task)
{
    auto out = std::make_shared<CallOutcome>();
    // Ids "a" and "b" give "a,b"; an empty list gives empty text, so check `done` as well.
    fireAndForget(captureAs(std::move(task), out, [](const QStringList &ids) { return ids.join(',').toStdString(); }));
    return out;
}

inline std::shared_ptr<CallOutcome> started(QCoro::Task<CollectionState> task)
{
    auto out = std::make_shared<CallOutcome>();
    // The fixed word only tells success from failure; the collection's content is not recorded.
    fireAndForget(captureAs(std::move(task), out, [](const CollectionState &) { return std::string("state"); }));
    return out;
}

/// A task whose answer may be none: "none", or the value as text.
template<class T>
std::shared_ptr<CallOutcome> startedOptional(QCoro::Task<std::optional<T>> task)
{
    auto out = std::make_shared<CallOutcome>();
    fireAndForget(captureAs(std::move(task), out, [](const std::optional<T> &value) -> std::string {
        if (!value)
            return "none";
        // The branch is picked at compile time, so the numeric fallback is never compiled for
        // types it can't take. bool needs its own branch ahead of it: a present false reads
        // "false", not "0", and stays distinct from "none". A present 42 reads "42".
        if constexpr (std::is_same_v<T, json::object>)
            return encodeJson(*value);
        else if constexpr (std::is_same_v<T, QString>)
            return value->toStdString();
        else if constexpr (std::is_same_v<T, TargetBpmReading>)
            return value->toString().toStdString();
        else if constexpr (std::is_same_v<T, bool>)
            return *value ? "true" : "false";
        else
            return QString::number(*value).toStdString();
    }));
    return out;
}

inline std::shared_ptr<CallOutcome> started(QCoro::Task<std::vector<CrashReport>> task)
{
    auto out = std::make_shared<CallOutcome>();
    fireAndForget(captureAs(std::move(task), out, [](const std::vector<CrashReport> &reports) {
        QStringList paths;
        for (const auto &r : reports)
            paths << r.path;
        return paths.join(',').toStdString();
    }));
    return out;
}

/// A link over fake connections on virtual time, wired to its own host scope, host identity and
/// mix store; the log goes to a temporary folder.
class LinkTest : public ::testing::Test
{
protected:
    using ms = std::chrono::milliseconds;

    LinkTest()
    {
        // The lookup asks `identity` at each call, so an id learned after construction is found
        // too.
        scope.setInstallIdLookup([this](const QString &address) { return identity.lastLearnedIdFor(address); });
        link.hooks.rediscovery.tcpProbe = [](const QString &, int) { return unreachable(); }; // no real network
    }

    // Nothing is awaited here, so a probe has its answer without the clock being advanced.
    static QCoro::Task<QString> unreachable() { co_return TcpPhase::kUnreachable; }

    std::shared_ptr<RequestResult> request(json::object req, ms timeout = WebSocketService::kDefaultRequestTimeout)
    {
        // Shared between the running coroutine and the test, so it stays valid whichever lets go
        // first.
        auto out = std::make_shared<RequestResult>();
        fireAndForget(captureRequest(link.sendRequest(std::move(req), timeout), out));
        return out;
    }

    /// A typed address that must parse.
    static HostAddress at(const QString &text)
    {
        const auto parsed = parseHostAddress(text);
        // EXPECT rather than ASSERT, because a fatal assertion can't return from a function with a
        // result. After a bad address the test is marked failed and goes on with a default one.
        EXPECT_TRUE(parsed.address) << text.toStdString() << ": " << parsed.error.toStdString();
        return parsed.address.value_or(HostAddress{});
    }

    /// Dials and completes the handshake; the connection of that dial.
    FakeLinkTransport *connectLink(const QString &address = QStringLiteral("engine.lan"))
    {
        link.connectVia(at(address));
        // Must be read after the dial, since it is the newest connection that belongs to it.
        auto *t = net.latest();
        t->completeHandshake();
        return t;
    }

    void advance(ms d) { clock.advance(d); }

    /// The text of a caught failure.
    static std::string errorOf(const std::exception_ptr &error)
    {
        // Rethrowing is the way to reach the exception's type. The pointer must not be null, as
        // rethrowing a null one is undefined.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return e.what();
        } catch (...) {
            return "?";
        }
    }

    /// Answers the latest frame of `action` with `fields` (its request_id added).
    static void reply(FakeLinkTransport *t, const std::string &action, json::object fields)
    {
        const auto sent = t->sentFrames(action);
        // Guards `back()` below. It ends only this helper; the calling test continues with the
        // failure recorded.
        ASSERT_FALSE(sent.empty()) << "nothing sent for " << action;
        // With two requests of the same action waiting, only the newer one's id is answered.
        json::object frame{{"request_id", sent.back().at("request_id")}};
        // Copied after the id, so a "request_id" among the fields replaces the one taken from the
        // sent frame.
        for (const auto &f : fields)
            frame[f.key()] = f.value();
        t->receive(frame);
    }

    static json::object parse(std::string_view text)
    {
        auto v = parseJson(text);
        EXPECT_TRUE(v && v->is_object()) << text;
        // Text such as "[1]" parses but is no object: the test fails and gets an empty object.
        return v && v->is_object() ? v->get_object() : json::object{};
    }

    // Members are built from here down and destroyed in reverse, so each one may use only those
    // above it: `preferences` needs the folder, `identity` needs `preferences` and the clock.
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
    // Declared last because it holds pointers to the members above; it is therefore destroyed
    // first, while they still exist.
    WebSocketService link{clock, net.factory(),
                          LinkWiring{.hostScope = &scope,
                                     .hostIdentity = &identity,
                                     .mixStore = &mix,
                                     .mixStatusStore = &mixStatus,
                                     .eventLogStore = &eventLog}};
};
