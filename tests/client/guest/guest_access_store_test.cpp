/*
 * Drives GuestAccessStore with scripted host replies and checks what it keeps, what it says on
 * failure and which requests it sends. The fixture passes the store three callables: one records
 * the request and plays the next queued answer, one reports the connection and one names the cause
 * of a failure. A test therefore queues an answer before each operation that is to send something.
 * An answer with a gate holds its reply back, so that a test can act while the store is busy.
 */
#include "guest_fakes.h"

#include "client/account/await_task.h"
#include "kit/one_shot.h"
#include "models/guest/join_link.h"
#include "state/guest/guest_access_store.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace {

json::object parsed(const char *text)
{
    return parseJson(text)->as_object();
}

// The store is declared last because its callables capture the fixture and it is built on the
// scope; it is destroyed before the members they use.
class GuestAccessStoreTest : public ::testing::Test
{
protected:
    using Answer = ScriptedAnswer;
    AppLogCapture logs;
    HostScope scope;
    // Taken from the front in order, one for each request. It must not be empty when a request
    // goes out, since front() is used without a check.
    std::deque<Answer> answers;
    std::vector<json::object> sent;
    bool connected = true;
    GuestAccessStore store{scope, GuestAccessCalls{
                                      [this](json::object request) {
                                          sent.push_back(request);
                                          // Copied out before pop_front destroys the element; play
                                          // then holds its own copy while it waits for a gate.
                                          Answer a = answers.front();
                                          answers.pop_front();
                                          return play(a);
                                      },
                                      [this] { return connected; },
                                      [](const std::exception_ptr &, bool isConnected) {
                                          // The exception itself is ignored: the cause follows
                                          // from the connection flag alone.
                                          return isConnected ? FailureCause::NotConfirmed : FailureCause::Disconnected;
                                      },
                                  }};
};

const char *kState = R"({"status":"success","guests_allowed":true,"join_secret":"js-1","host_install_id":"inst-1"})";

} // namespace

TEST_F(GuestAccessStoreTest, IngestTakesWhatTheReplyCarries)
{
    struct Case
    {
        const char *name;
        const char *reply;
        int operation; ///< 0 load, 1 switch off, 2 switch on, 3 new code
        std::optional<bool> allowed;
        std::optional<QString> secret;
        std::optional<bool> allHost;
        bool loaded;
        std::optional<std::int64_t> disconnected;
        std::optional<QString> error;
    };
    const std::optional<QString> js1 = QStringLiteral("js-1");
    // The rows run in order on one store, so each expects what the earlier ones left behind.
    // Switching on drops the count, although that reply says 4. The last reply lacks
    // guests_allowed: js-3 is taken and an error is set, while allowed, all_host and the count of
    // 3 stay from the row before.
    const Case cases[] = {
        {"full state", kState, 0, true, js1, {}, true, {}, {}},
        {"switch off takes the count",
         R"({"status":"success","guests_allowed":false,"join_secret":"js-1","host_install_id":"inst-1","disconnected_guests":0})",
         1,
         false,
         js1,
         {},
         true,
         0,
         {}},
        {"switch on clears the count",
         R"({"status":"success","guests_allowed":true,"join_secret":"","host_install_id":"inst-1","disconnected_guests":4})",
         2,
         true,
         js1,
         {},
         true,
         {},
         {}},
        {"new code",
         R"({"status":"success","guests_allowed":true,"join_secret":"js-2","host_install_id":"inst-1","disconnected_guests":3,"all_host":true})",
         3,
         true,
         QStringLiteral("js-2"),
         true,
         true,
         3,
         {}},
        {"no state: fields kept, error set", R"({"status":"success","join_secret":"js-3","host_install_id":"inst-1"})",
         0, true, QStringLiteral("js-3"), true, true, 3,
         QStringLiteral("Couldn't read the guest settings. Try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answers.push_back({parsed(c.reply)});
        switch (c.operation) {
        case 0:
            awaitTask(store.load());
            break;
        case 1:
            awaitTask(store.setGuestsAllowed(false));
            break;
        case 2:
            awaitTask(store.setGuestsAllowed(true));
            break;
        default:
            awaitTask(store.regenerate());
        }
        EXPECT_EQ(store.guestsAllowed(), c.allowed);
        EXPECT_EQ(store.joinSecret(), c.secret);
        EXPECT_EQ(store.allHost(), c.allHost);
        EXPECT_EQ(store.loaded(), c.loaded);
        EXPECT_EQ(store.disconnectedGuests(), c.disconnected);
        EXPECT_EQ(store.error(), c.error);
        EXPECT_FALSE(store.busy());
    }
    // Requests are logged in row order, so index 1 is the switch off and index 3 the new code.
    EXPECT_EQ(encodeJson(sent[1]), R"({"action":"set_guests_allowed","allowed":false})");
    EXPECT_EQ(encodeJson(sent[3]), R"({"action":"regen_join_secret"})");
    // The payload follows the newest secret, even though js-3 came with the reply that set an
    // error.
    EXPECT_EQ(store.joinPayload(), buildJoinPayload(QStringLiteral("inst-1"), QStringLiteral("js-3")));
}

TEST_F(GuestAccessStoreTest, AFirstReplyWithoutStateLeavesItUnloaded)
{
    // The secret is a number here, not a string. That alone makes the state unreadable, although
    // guests_allowed is valid.
    answers.push_back(
        {parsed(R"({"status":"success","join_secret":7,"host_install_id":"inst-1","guests_allowed":true})")});
    awaitTask(store.load());
    EXPECT_FALSE(store.loaded());
    EXPECT_EQ(store.errorDetail(), QStringLiteral("The host answered without its guest-access state."));
    EXPECT_EQ(store.joinPayload(), std::nullopt);
}

TEST_F(GuestAccessStoreTest, RefusalsAndFailuresSayWhat)
{
    // A refusal without a message gets a detail that names the refused action; the next one brings
    // its own message, which is used as it is.
    answers.push_back({parsed(R"({"status":"error","error":"guest_forbidden"})")});
    awaitTask(store.setGuestsAllowed(true));
    EXPECT_EQ(store.error(), QStringLiteral("Couldn't change the guest settings. Try again."));
    EXPECT_EQ(store.errorDetail(), QStringLiteral("The host refused set_guests_allowed."));

    answers.push_back({parsed(R"({"status":"error","code":"nope","message":"not now"})")});
    awaitTask(store.load());
    EXPECT_EQ(store.error(), QStringLiteral("Couldn't read the guest settings. Try again."));
    EXPECT_EQ(store.errorDetail(), QStringLiteral("not now"));

    // Set before the load, because the flag is read when the request fails. An answer without a
    // reply makes play throw.
    connected = false;
    answers.push_back({std::nullopt});
    awaitTask(store.load());
    EXPECT_EQ(store.error(), QStringLiteral("Not connected to the host."));
    EXPECT_EQ(store.errorDetail(), std::nullopt);
    EXPECT_FALSE(store.busy());
}

TEST_F(GuestAccessStoreTest, OneRequestAtATimeAndNothingAfterAHostChange)
{
    auto gate = std::make_shared<OneShot<bool>>();
    answers.push_back({parsed(kState), gate});
    auto first = store.load();
    EXPECT_TRUE(store.busy());
    // The only queued answer is already taken, so this call has to return without sending.
    awaitTask(store.regenerate());
    EXPECT_EQ(sent.size(), 1u) << "a second request while busy is not sent";

    // The host changes while the first reply is still held. Once released, that reply would load
    // the store with guests allowed, so the unset fields below show that it was dropped.
    scope.clear(QStringLiteral("another host"), {&store});
    gate->settle(true);
    awaitTask(std::move(first));
    EXPECT_FALSE(store.loaded());
    EXPECT_EQ(store.guestsAllowed(), std::nullopt);
    EXPECT_FALSE(store.busy());
}
