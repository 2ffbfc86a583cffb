/*
 * Tests the store that lists a host's paired devices and can forget them all, against a scripted
 * engine in place of a real connection. A test queues replies in ScriptedEngine, starts refresh()
 * or forgetAll(), awaits the task and then reads the store's state. The replies are consumed in
 * order, one for each call that reaches the engine, so the queues must match the calls a test
 * expects. The remaining cases cover the parsing of one entry, the texts and log records of
 * failures, and a reply that arrives after the host has changed.
 */
#include "guest_fakes.h"

#include "client/account/await_task.h"
#include "kit/log/iso_time.h"
#include "kit/one_shot.h"
#include "state/guest/paired_devices_store.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid JSON object.
json::object parsed(const char *text)
{
    return parseJson(text)->as_object();
}

/// The engine's answers in order; an answer may wait on a gate the test opens, or throw.
struct ScriptedEngine
{
    using Answer = ScriptedAnswer;
    // A test has to queue an answer before each call it expects, because front() on an empty deque
    // is undefined.
    std::deque<Answer> reads;
    std::deque<Answer> revokes;
    // Counted on entry, before the answer is played, so calls that fail or wait at a gate count as
    // well.
    int readCalls = 0;
    int revokeCalls = 0;
    bool connected = true;

    // The callbacks capture this engine by pointer, so it must stay in place and outlive the store
    // that holds them.
    PairedDevicesCalls calls()
    {
        return PairedDevicesCalls{
            [this] {
                ++readCalls;
                // Copied before pop_front() destroys the queued element.
                Answer a = reads.front();
                reads.pop_front();
                return play(a);
            },
            [this] {
                ++revokeCalls;
                Answer a = revokes.front();
                revokes.pop_front();
                return play(a);
            },
            [this] { return connected; },
            [](const std::exception_ptr &, bool isConnected) {
                return isConnected ? FailureCause::Unexplained : FailureCause::Disconnected;
            },
        };
    }
};

// The first entry has an unreadable last_seen and the second an empty device_guid, no dates and an
// unknown field. Both must still be accepted, since just pairing_id and stale are required.
const char *kTwo = R"({"status":"success","devices":[
    {"pairing_id":"p1","device_guid":"0123456789ab","created":"2026-12-01T10:00:00Z","last_seen":"bad","stale":false},
    {"pairing_id":"p2","device_guid":"","stale":true,"device_name":"ignored"}]})";

// The order of the members matters: the store is built from scope and engine, so they come before
// it, and they are destroyed after it.
class PairedDevicesStoreTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    HostScope scope;
    ScriptedEngine engine;
    PairedDevicesStore store{scope, engine.calls()};
};

} // namespace

TEST(PairedDevice, FromWire)
{
    struct Case
    {
        const char *name;
        const char *entry;
        const char *error; ///< empty when the entry is good
    };
    // The message names the pairing id once it is known, as in "devices entry p9", and otherwise
    // describes the entry. A stale flag that is absent is reported as null, one of the wrong type
    // by its type.
    const Case cases[] = {
        {"good", R"({"pairing_id":"p1","stale":true})", ""},
        {"not a map", R"([1])", "a devices entry is array, not an object"},
        {"no pairing id", R"({"stale":false})",
         "a devices entry has no pairing_id — the list could not name which record a row stands for"},
        {"empty pairing id", R"({"pairing_id":"","stale":false})",
         "a devices entry has no pairing_id — the list could not name which record a row stands for"},
        {"no stale", R"({"pairing_id":"p9"})", "devices entry p9 has no `stale` flag (got null)"},
        {"stale as text", R"({"pairing_id":"p9","stale":"yes"})", "devices entry p9 has no `stale` flag (got string)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)PairedDevice::fromWire(*parseJson(c.entry));
            // Reached when nothing was thrown, so it fails for a row that expects an error. A good
            // row that throws fails in the handler instead, where its empty text is compared with
            // the message.
            EXPECT_STREQ(c.error, "");
        } catch (const PairedDevicesWireException &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
            EXPECT_EQ(e.text(), QStringLiteral("PairedDevicesWireException: ") + QString::fromUtf8(c.error));
        }
    }
    // The offset is applied when the time is read: 10:00 at +01:00 is 09:00 UTC. A last_seen that
    // is a number, not text, leaves the field empty and doesn't reject the entry.
    const PairedDevice device = PairedDevice::fromWire(*parseJson(
        R"({"pairing_id":"p1","device_guid":"g","created":"2026-12-01T10:00:00+01:00","last_seen":7,"stale":false})"));
    EXPECT_EQ(device.deviceGuid, QStringLiteral("g"));
    EXPECT_EQ(device.created, parseIsoTime(u"2026-12-01T09:00:00Z"));
    EXPECT_EQ(device.lastSeen, std::nullopt);
}

TEST_F(PairedDevicesStoreTest, RefreshReadsTheListInTheEnginesOrder)
{
    engine.reads.push_back({parsed(kTwo)});
    awaitTask(store.refresh());
    ASSERT_EQ(store.devices().size(), 2u);
    EXPECT_EQ(store.devices()[0].pairingId, QStringLiteral("p1"));
    // The empty device_guid in the reply must read as absent, so that callers have one case to
    // handle and not two.
    EXPECT_EQ(store.devices()[1].deviceGuid, std::nullopt);
    EXPECT_TRUE(store.devices()[1].stale);
    EXPECT_TRUE(store.loaded());
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.errorKind(), std::nullopt);
}

TEST_F(PairedDevicesStoreTest, FailuresKeepTheListAndSayWhy)
{
    // Loads two devices first, so that the loop can tell a kept list from one that was never
    // filled.
    engine.reads.push_back({parsed(kTwo)});
    awaitTask(store.refresh());
    struct Case
    {
        const char *name;
        // nullopt makes the call itself fail instead of returning a reply, which is how the
        // transport case is produced.
        std::optional<json::object> reply;
        bool connected;
        PairedDevicesErrorKind kind;
        const char *error;
        const char *detail;
    };
    // A refusal's code is taken from "error", or from "code" where that is absent, and decides the
    // kind. The detail puts "code: " before it and the trimmed message on the next line. The first
    // row has a good entry p3 beside the malformed p4, and the reply is rejected as a whole.
    const Case cases[] = {
        {"one malformed entry rejects the reply",
         parsed(R"({"status":"success","devices":[{"pairing_id":"p3","stale":false},{"pairing_id":"p4"}]})"), true,
         PairedDevicesErrorKind::Engine, "Try again.", "devices entry p4 has no `stale` flag (got null)"},
        {"no list", parsed(R"({"status":"success","devices":{}})"), true, PairedDevicesErrorKind::Engine, "Try again.",
         "the reply carried no devices list (got object)"},
        {"guest refused", parsed(R"({"status":"error","error":"guest_forbidden","message":" hosts only "})"), true,
         PairedDevicesErrorKind::GuestForbidden, "Try again.", "code: guest_forbidden\nhosts only"},
        {"code in place of error", parsed(R"({"status":"error","code":"no_connection_registry"})"), true,
         PairedDevicesErrorKind::NoConnectionRegistry, "Try again.", "code: no_connection_registry"},
        {"unregistered", parsed(R"({"status":"error","error":"unregistered_connection"})"), true,
         PairedDevicesErrorKind::Unregistered, "Try again.", "code: unregistered_connection"},
        {"refusal without code or message", parsed(R"({"status":"nope"})"), true, PairedDevicesErrorKind::Engine,
         "Try again.", ""},
        {"transport while disconnected", std::nullopt, false, PairedDevicesErrorKind::Transport,
         "Not connected to the host.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, because the callbacks read it when a call fails and turn it into the
        // cause.
        engine.connected = c.connected;
        engine.reads.push_back({c.reply});
        awaitTask(store.refresh());
        EXPECT_EQ(store.errorKind(), c.kind);
        EXPECT_EQ(store.error(), QString::fromUtf8(c.error));
        EXPECT_EQ(store.errorDetail(), QString::fromUtf8(c.detail));
        // Still the two devices from the first refresh: a failed read must not empty the list or
        // clear loaded().
        EXPECT_EQ(store.devices().size(), 2u);
        EXPECT_TRUE(store.loaded());
        EXPECT_FALSE(store.busy());
    }
    std::vector<std::pair<QString, QString>> warnings;
    for (const json::object &record : logs.records("paired-devices"))
        warnings.emplace_back(jsonQString(record, "summary").value_or(QString()),
                              jsonQString(record, "detail").value_or(QString()));
    // Requires exactly one matching record, so a failure that is logged twice is caught as well as
    // one that isn't logged.
    const auto has = [&warnings](const char *summary, const char *detail) {
        return std::count(warnings.begin(), warnings.end(),
                          std::pair(QString::fromUtf8(summary), QString::fromUtf8(detail)))
               == 1;
    };
    // The log has the message as it was sent. The code, a colon and a space, then " hosts only "
    // give the two spaces in the middle, whereas errorDetail() shows it trimmed.
    EXPECT_TRUE(has("get_paired_devices refused", "guest_forbidden:  hosts only "));
    // With neither code nor message the part before the colon is empty, and the fixed text takes
    // the message's place.
    EXPECT_TRUE(has("get_paired_devices refused", ": (no message)"));
    EXPECT_TRUE(has("get_paired_devices reply was malformed",
                    "PairedDevicesWireException: the reply carried no devices list (got object)"));
}

TEST_F(PairedDevicesStoreTest, ForgetAllCountsAndReadsAgain)
{
    struct Case
    {
        const char *name;
        const char *revokeReply;
        std::optional<std::int64_t> revoked;
    };
    // A missing or non-integer count leaves revoked() empty, which is different from zero, and the
    // forget still succeeds. The absent row follows the one that gives 1, so a count left over
    // from the previous call would be noticed.
    const Case cases[] = {
        {"zero", R"({"status":"success","revoked":0})", 0},
        {"one", R"({"status":"success","revoked":1})", 1},
        {"absent", R"({"status":"success"})", std::nullopt},
        {"not an integer", R"({"status":"success","revoked":"2"})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine.revokes.push_back({parsed(c.revokeReply)});
        // A successful forget reads the list again, so each round needs a read queued as well as a
        // revoke.
        engine.reads.push_back({parsed(R"({"status":"success","devices":[]})")});
        EXPECT_TRUE(awaitTask(store.forgetAll()));
        EXPECT_EQ(store.revoked(), c.revoked);
        EXPECT_TRUE(store.devices().empty());
        EXPECT_FALSE(store.busy());
    }
}

TEST_F(PairedDevicesStoreTest, AFailedForgetOrReReadIsTold)
{
    engine.revokes.push_back({parsed(R"({"status":"error","error":"guest_forbidden"})")});
    EXPECT_FALSE(awaitTask(store.forgetAll()));
    EXPECT_TRUE(store.forgetFailed());
    // A refused forget must stop before the re-read; no read is queued here to answer one.
    EXPECT_EQ(engine.readCalls, 0);

    engine.revokes.push_back({std::nullopt});
    EXPECT_FALSE(awaitTask(store.forgetAll()));
    EXPECT_TRUE(store.forgetFailed());
    EXPECT_EQ(store.errorKind(), PairedDevicesErrorKind::Transport);

    // The forget worked, the re-read did not: a read failure, not a forget failure.
    engine.revokes.push_back({parsed(R"({"status":"success","revoked":3})")});
    engine.reads.push_back({std::nullopt});
    EXPECT_FALSE(awaitTask(store.forgetAll()));
    EXPECT_FALSE(store.forgetFailed());
    EXPECT_EQ(store.errorKind(), PairedDevicesErrorKind::Transport);
    // The count from the successful forget has to survive the failed re-read, so that the user can
    // still be told what was removed.
    EXPECT_EQ(store.revoked(), 3);
}

TEST_F(PairedDevicesStoreTest, OneRequestAtATimeAndNothingAfterAHostChange)
{
    // Holds the first read open, so that the other calls arrive while it is under way.
    auto gate = std::make_shared<OneShot<bool>>();
    engine.reads.push_back({parsed(kTwo), gate});
    auto first = store.refresh();
    EXPECT_TRUE(store.busy());
    auto second = store.refresh();
    // Completes although the gate is still shut: a forget during a request is turned down at once,
    // not queued behind it.
    EXPECT_FALSE(awaitTask(store.forgetAll()));
    EXPECT_EQ(engine.readCalls, 1);
    EXPECT_EQ(engine.revokeCalls, 0);

    // The host changes before the gate opens, so the reply with p1 and p2 arrives late. If it were
    // applied, the devices of the former host would be listed under the new one.
    scope.clear(QStringLiteral("another host"), {&store});
    gate->settle(true);
    // Awaited after the gate is settled; before that, this wait could not end.
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_TRUE(store.devices().empty());
    EXPECT_FALSE(store.loaded());
    EXPECT_FALSE(store.busy());
}
