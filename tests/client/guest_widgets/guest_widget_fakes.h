/*
 * Supplies the guest widget tests with a real session store cut off from network, host and
 * clipboard. One helper writes the store's private state directly, for views that just need a
 * given phase. The other way is to let the store run its own journey, with fake calls that record
 * lookups and dials and hold the registration answer until the test settles it. The two clipboard
 * sources differ in timing: one keeps its reads pending, the other answers immediately.
 */
#pragma once

#include "kit/json.h"
#include "kit/one_shot.h"
#include "models/guest/join_link.h"
#include "services/guest/guest_session_store.h"
#include "support/virtual_clock.h"
#include "widgets/guests/clipboard_join_offer.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

/// Puts the journey into a phase directly, as if the fakes had driven it there.
struct GuestSessionStoreTestSeam
{
    // Skips the store's own transitions. Arguments left out clear the failure, detail and
    // diagnostic of an earlier call, and the notification comes last so listeners see all the
    // fields together.
    static void put(GuestSessionStore &store, GuestJoinPhase phase, std::optional<GuestJoinFailure> failure = {},
                    std::optional<QString> detail = {}, std::optional<QString> diagnostic = {})
    {
        store.m_phase = phase;
        store.m_failure = failure;
        store.m_failureDetail = std::move(detail);
        store.m_diagnostic = std::move(diagnostic);
        store.notify();
    }
    // Does not notify, so a view picks up the link and host at the next put().
    static void holdLinkAndHost(GuestSessionStore &store, std::optional<DiscoveredJoinHost> host)
    {
        store.m_payload = JoinPayload{QStringLiteral("secret-1"), QStringLiteral("inst-1")};
        store.m_joinHost = std::move(host);
    }
    // Leaves the phase alone; a test that needs Joined has to put it separately.
    static void claimAsHost(GuestSessionStore &store, std::optional<ConnectionClass> connectionClass,
                            std::optional<QString> hostMatch, bool hostGrant, bool plainGuest)
    {
        store.m_connectionClass = connectionClass;
        store.m_hostMatch = std::move(hostMatch);
        store.m_alphaHostGrant = hostGrant;
        store.m_plainGuest = plainGuest;
        store.notify();
    }
};

/// A real journey whose neighbours record what it asked: lookups by install id and dials.
struct RecordingJourney
{
    // Declared before the store and so destroyed after it, as the store is built on this clock.
    VirtualClock clock;
    std::vector<QString> lookups;
    std::vector<QString> dials;
    std::optional<DiscoveredJoinHost> found;
    /// The host's answer to "register_guest", held until the test settles it; none: the wire fails.
    std::shared_ptr<OneShot<std::optional<json::object>>> registration;
    std::unique_ptr<GuestSessionStore> store;

    // The callbacks capture this object's address, so a journey has to stay where it was built.
    RecordingJourney()
    {
        GuestSessionCalls calls;
        calls.registerGuest = [this](RegisterGuestRequest) -> QCoro::Task<RegisterGuestResult> {
            // The copy keeps this answer alive in the coroutine even if the test installs a new
            // one for its next case while this call is waiting.
            auto answer = registration;
            if (!answer)
                throw std::runtime_error("no host in this test");
            // Settling with no value plays a connection lost during registration. A reply whose
            // status is not "success" becomes a refusal carrying the host's own words, and
            // anything else is accepted as a guest.
            const std::optional<json::object> reply = co_await *answer;
            if (!reply)
                throw std::runtime_error("WebSocket disconnected");
            if (jsonString(*reply, "status") != "success")
                co_return RegisterGuestResult::refused(*reply);
            co_return RegisterGuestResult::accepted(*reply, ConnectionClass::Guest);
        };
        calls.getPairChallenge = [](QString) -> QCoro::Task<QString> { co_return QString(); };
        calls.getMediaToken = []() -> QCoro::Task<json::object> { co_return json::object{}; };
        // Records "host:port" and connects nothing; a test continues by calling
        // handleSocketConnected() on the store itself.
        calls.dial = [this](const QString &host, int port) { dials.push_back(host + u':' + QString::number(port)); };
        calls.disconnect = [] {};
        calls.setGuestSession = [](bool) {};
        // Answers at once with whatever the test put in found, and ignores the timeout. No value
        // means the lookup found no host.
        calls.findHost = [this](QString installId,
                                std::chrono::milliseconds) -> QCoro::Task<std::optional<DiscoveredJoinHost>> {
            lookups.push_back(installId);
            co_return found;
        };
        calls.identity = [] { return GuestIdentity{QStringLiteral("guid-1"), std::nullopt}; };
        calls.hostProof = [](QString, std::optional<QString>) -> QCoro::Task<QString> { co_return QString(); };
        calls.setConnectionClass = [](ConnectionClass) {};
        calls.resetEventState = [] {};
        calls.resetHostScoped = [] {};
        calls.noteJoining = [](const QString &, const std::optional<QString> &) {};
        calls.configureAlbumArt = [](const QString &) {};
        store = std::make_unique<GuestSessionStore>(clock, std::move(calls));
        store->postJoinHook = []() -> QCoro::Task<> { co_return; };
    }
};

/// A clipboard whose reads the test finishes one by one, in any order.
class HeldClipboard final : public ClipboardJoinSource
{
public:
    struct Read
    {
        std::shared_ptr<OneShot<std::optional<QString>>> answer = std::make_shared<OneShot<std::optional<QString>>>();
    };
    std::vector<Read> reads;

    QCoro::Task<std::optional<QString>> readText() override
    {
        // The shared pointer is copied out before waiting, because a later read can grow the
        // vector and move its elements.
        reads.push_back({});
        auto answer = reads.back().answer;
        co_return co_await *answer;
    }
    // Reads are numbered from 0 in the order they were asked for; at() throws for a read that
    // never happened.
    void finish(std::size_t read, std::optional<QString> text) { reads.at(read).answer->settle(std::move(text)); }
};

/// A clipboard that answers at once with what it holds.
class HeldText final : public ClipboardJoinSource
{
public:
    std::optional<QString> text;
    bool refuse = false;
    int reads = 0;
    QCoro::Task<std::optional<QString>> readText() override
    {
        // Counted before the refusal, so a read that throws still shows up in the count.
        ++reads;
        if (refuse)
            throw std::runtime_error("the clipboard refused");
        std::optional<QString> held = text; // a member named in co_return would be moved out
        co_return held;
    }
};
