/*
 * Drives a request broker by hand: the test supplies the write callback, the host epoch and a
 * virtual clock, and inspects how one request ends. A frame passes through the send callback into
 * a list, replies go back in through the id found there, and the result lands in an object the
 * test shares with the request. Both tests are tables whose cases rebuild the broker over the same
 * context and clock, so per-case state is reset before each request starts. One table ends the
 * request while the broker lives, the other destroys the broker first.
 */
#include "link_test_support.h"

#include "services/engine_link/link_context.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/request_broker.h"

#include <functional>

using engine_link::BrokerActions;
using engine_link::LinkContext;
using engine_link::RequestBroker;
using ms = std::chrono::milliseconds;

namespace {
const std::string kHostChanged
    = "HostChangedException(the request was not answered before the session moved to another host)";
const std::string kDisconnected = "WebSocket disconnected";
} // namespace

/// The broker alone, over a scripted link: the test decides whether a frame is written, answers
/// attempts by id and moves the host epoch.
class BrokerTest : public ::testing::Test
{
protected:
    BrokerTest() { context.channel = &transport; }

    std::unique_ptr<RequestBroker> makeBroker()
    {
        // The callbacks read writable and epoch through the fixture at call time, so a case can
        // change either one after the broker has been built.
        return std::make_unique<RequestBroker>(
            context, context.sequencer,
            BrokerActions{
                .send =
                    [this](const json::object &frame) {
                        // Recorded before the write result is returned, so a refused write still
                        // leaves an attempt whose id can be checked.
                        attempts.push_back(frame);
                        return writable;
                    },
                .hostEpoch = [this] { return epoch; },
                .forgetReply = [this](const std::string &id) { forgotten.push_back(id); },
            });
    }

    std::shared_ptr<RequestResult> request(ms timeout)
    {
        // Shared, because the request may finish long after this helper has returned, and in the
        // second test after the broker itself is gone.
        auto out = std::make_shared<RequestResult>();
        fireAndForget(captureRequest(broker->sendRequest(json::object{{"action", "job"}}, timeout), out));
        return out;
    }

    /// Answers the latest attempt with `reply`.
    void answer(std::string_view reply)
    {
        // A failed ASSERT leaves this helper only; the test that called it carries on.
        ASSERT_FALSE(attempts.empty());
        auto parsed = parseJson(reply);
        ASSERT_TRUE(parsed && parsed->is_object()) << reply;
        auto frame = parsed->as_object();
        // Uses the id of the newest attempt, so after a resend the reply belongs to the resend and
        // not to the first frame.
        EXPECT_TRUE(broker->complete(*jsonString(attempts.back(), "request_id"), frame));
    }

    // Folds both kinds of ending into one string for the tables: a reply of {"status":"success"}
    // gives "success", while a request without a reply gives its error text, such as "Request
    // timed out".
    static std::string outcomeOf(const RequestResult &r)
    {
        return r.reply ? std::string(jsonString(*r.reply, "status").value_or("")) : r.error;
    }

    AppLogCapture logs;
    VirtualClock clock;
    LinkHooks hooks;
    FakeLinkTransport transport;
    LinkContext context{clock, LinkWiring{}, hooks};
    bool writable = true;
    std::int64_t epoch = 0;
    std::vector<json::object> attempts; // every frame the broker tried to write
    std::vector<std::string> forgotten;
    // Declared last, so it is built after the members its callbacks use and destroyed before them.
    std::unique_ptr<RequestBroker> broker = makeBroker();
};

// A mark left behind would pause the dead-link rule for good; a slot left behind would take the
// next plain reply.
TEST_F(BrokerTest, EveryEndOfALongRequestFreesItsSlotAndItsMark)
{
    struct Case
    {
        const char *name;
        std::function<void()> before;
        std::function<void()> end;
        std::string outcome;
        bool replyForgotten; // a chunked reply to the attempt would be dropped
    };
    // The clock moves by exactly the hinted 100 ms, so the resend is due before the helper returns
    // and the next call has a new attempt to answer.
    const auto busy = [this] {
        answer(R"({"status":"processing","retry_hint":100})");
        clock.advance(ms(100));
    };
    const Case cases[] = {
        {"answered", {}, [&] { answer(R"({"status":"success"})"); }, "success", false},
        {"the deadline passes", {}, [&] { clock.advance(ms(20000)); }, "Request timed out", true},
        {"the frame is not written", [&] { writable = false; }, {}, "WebSocket not connected", true},
        {"the frame is held for the build check",
         [&] {
             // The write fails just as in the case above; the held handshake alone turns the error
             // into the build check one.
             writable = false;
             context.handshakeHeld = true;
         },
         {},
         "HostHandshakeHeldException(job was not sent: the engine build check has not passed yet)",
         true},
        {"busy past the attempt budget",
         {},
         [&] {
             busy();
             busy();
             busy();
         },
         "BusyRejectException(server busy; retries exhausted)",
         false},
        {"the connection drops",
         {},
         [&] { broker->failAll([] { return std::make_exception_ptr(DisconnectedException()); }); },
         kDisconnected,
         false},
        {"the host changes between busy attempts",
         {},
         [&] {
             // The epoch moves while the first attempt is still unanswered, so the busy reply must
             // end the request instead of leading to a resend to the new host.
             ++epoch;
             busy();
         },
         kHostChanged,
         false},
        {"the host changes while the guest re-registers",
         {},
         [&] {
             // Keeps the re-registration pending: the refusal starts it, the epoch moves
             // meanwhile, and settling it lets the request go on and notice the change.
             auto registration = std::make_shared<OneShot<int>>();
             hooks.requests.onUnregisteredRefusal = [registration] { return answerFrom(registration); };
             answer(R"({"status":"error","error":"unregistered_connection"})");
             ++epoch;
             registration->settle(1);
         },
         kHostChanged,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writable = true;
        context.handshakeHeld = false;
        hooks = {};
        attempts.clear();
        forgotten.clear();
        broker = makeBroker();
        if (c.before)
            c.before();
        auto out = request(ms(20000));
        // Cases without an end step fail while being sent, so there is no moment at which they
        // could be seen in flight.
        if (c.end) {
            EXPECT_EQ(broker->longRequestsInFlight(), 1);
            c.end();
        }
        ASSERT_TRUE(out->done);
        EXPECT_EQ(outcomeOf(*out), c.outcome);
        EXPECT_EQ(broker->longRequestsInFlight(), 0);
        EXPECT_EQ(broker->waitingCount(), 0u);
        ASSERT_FALSE(attempts.empty());
        const std::string first(*jsonString(attempts.front(), "request_id"));
        // For the dropped connection the list stays empty too, although no reply came.
        EXPECT_EQ(forgotten, c.replyForgotten ? std::vector<std::string>{first} : std::vector<std::string>{})
            << "only an attempt that never got its reply drops its chunks";
    }
}

TEST_F(BrokerTest, ARequestThatOutlivesItsBrokerEndsWithoutTouchingIt)
{
    struct Case
    {
        const char *name;
        std::function<void()> before; // where the request waits when the broker goes
        std::function<void()> after;
        std::string outcome;
    };
    // Shared by two steps of the last case: one hands it to the hook, the other settles it once
    // the broker is gone.
    auto registration = std::make_shared<OneShot<int>>();
    // The last outcome is the status of the refusal reply itself, not an error text: the request
    // ends with the reply it already holds.
    const Case cases[] = {
        {"waiting for its reply", {}, {}, kDisconnected},
        {"sleeping between busy attempts", [&] { answer(R"({"status":"processing","retry_hint":1000})"); },
         [&] { clock.advance(ms(1000)); }, kDisconnected},
        {"inside the guest re-registration",
         [&] {
             hooks.requests.onUnregisteredRefusal = [registration] { return answerFrom(registration); };
             answer(R"({"status":"error","error":"unregistered_connection"})");
         },
         [&] { registration->settle(1); }, "error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks = {};
        attempts.clear();
        broker = makeBroker();
        auto out = request(ms(10000));
        if (c.before)
            c.before();
        broker.reset();
        if (c.after)
            c.after();
        // Runs past the request's whole 10 s limit, so a timer left behind by the request would
        // fire now, with no broker to call.
        clock.advance(ms(10000));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(outcomeOf(*out), c.outcome);
        EXPECT_EQ(attempts.size(), 1u) << "nothing is sent again after the broker went";
    }
}
