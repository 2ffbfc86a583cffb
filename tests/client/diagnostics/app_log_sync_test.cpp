/*
 * Drives AppLogSync with a virtual clock, for the most part against log files in a temporary
 * folder, and checks the batches it hands to its send callback. A flush turns the complete lines
 * past a cursor into numbered batches, and the cursor moves on once the reply acknowledges the
 * batch number. The fixture records each batch in one list and takes the answer from a replaceable
 * function, so a test sets up the file and the answer, flushes, and then compares the list.
 */
#include "client/account/await_task.h"
#include "client/log/log_test_support.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "kit/log/app_log_sink.h"
#include "services/diagnostics/app_log_sync.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace std::chrono;

namespace {

// The account is what tells the sinks of these tests apart, since the other fields are constant
// and the session stays at its default.
AppLogSessionHeader headerFor(const QString &account, const QString &session = QStringLiteral("s1"))
{
    return {session,
            QStringLiteral("0.14.1"),
            QStringLiteral("linux"),
            QStringLiteral("Debian 12"),
            QStringLiteral("inst"),
            QStringLiteral("real"),
            account,
            QStringLiteral("host")};
}

// The summary is pasted in without JSON escaping, so it must hold no quotes or backslashes. The
// line feed belongs to the result because a line without one counts as unfinished and waits for a
// later flush.
QByteArray recordLine(const QString &summary)
{
    return QStringLiteral(R"({"ts":"2026-12-16T10:00:00.000Z","level":"info","tag":"t","summary":"%1"})")
               .arg(summary)
               .toUtf8()
           + '\n';
}

// Echoes the batch's own number. A fixed number would not do, as a reply with another acked_seq
// leaves the batch pending.
json::object ack(const json::object &batch)
{
    return {{"status", "ok"}, {"acked_seq", batch.at("seq")}};
}

// The sync member is not started here; a test drives it by calling flush(). The tests about
// triggers and pauses build their own AppLogSync.
struct SyncTest : ::testing::Test
{
    SyncTest()
    {
        // QFile does not create missing folders, so writeRaw could not open its file without this
        // one.
        QDir().mkpath(dir.filePath(QStringLiteral("app_log")));
        sinks.push_back(makeSink(QStringLiteral("acct")));
    }

    std::shared_ptr<AppLogSink> makeSink(const QString &account)
    {
        return std::make_shared<AppLogSink>(headerFor(account), clock, kAppLogMaxFileBytes,
                                            [p = dir.path()] { return p; });
    }
    QString livePath(const AppLogSink &sink) const
    {
        return dir.filePath(QStringLiteral("app_log/") + sink.fileName());
    }
    // Writes to the file of the last sink without going through the sink, so a test can produce
    // partial lines, malformed bytes or a replaced file. With append false the file is emptied
    // first. It closes on return, so the bytes are on disk before a flush reads them. A failed
    // ASSERT leaves this helper, not the calling test.
    void writeRaw(const QByteArray &bytes, bool append = true)
    {
        QFile file(livePath(*sinks.back()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)));
        file.write(bytes);
    }
    void flush() { awaitTask(sync.flush(true)); }
    /// The summaries of each batch sent so far, one text per batch ("a,b").
    QStringList batches() const
    {
        QStringList out;
        for (const json::object &b : sent) {
            QStringList summaries;
            for (const json::value &r : b.at("records").as_array())
                summaries << jsonValueText(r.as_object().at("summary"));
            out << summaries.join(u',');
        }
        return out;
    }

    // The arguments are taken by value and live in the coroutine frame, so the batch stays valid
    // while the task sleeps. It is recorded before the reply is asked for, so sends that fail or
    // stall are counted too. An exception from reply reaches AppLogSync through the task.
    static QCoro::Task<json::object> recordingSend(SyncTest *test, json::object batch)
    {
        test->sent.push_back(batch);
        if (test->stall)
            co_await test->clock.sleep(seconds(1));
        co_return test->reply(batch);
    }

    QTemporaryDir dir;
    VirtualClock clock{WallTime(seconds(1'765'000'000))};
    std::vector<std::shared_ptr<AppLogSink>> sinks;
    std::vector<json::object> sent;
    // Looked up at each send, so a test may swap it between flushes.
    std::function<json::object(const json::object &)> reply = ack;
    // When true, a send waits one second of virtual time for its reply and so holds its flush open
    // until the clock is advanced.
    bool stall = false;
    // Declared last because its callbacks use the members above, which must be built before it and
    // destroyed after it. The sink callback reads the vector at each call, so a test may replace
    // the sinks at will.
    AppLogSync sync{[this](json::object batch) { return recordingSend(this, std::move(batch)); }, clock,
                    [this] { return sinks; }};
};

} // namespace

// Each case writes a file, flushes, appends and flushes again. The second flush shows where the
// first left the cursor: too early and old records come back, too late and new ones are lost.
TEST_F(SyncTest, FileContentsBecomeBatchesAndTheCursorFollowsWhatWasConsumed)
{
    const QByteArray header = encodeAppLogHeaderRow(headerFor(QStringLiteral("acct")), clock.now()).c_str()
                              + QByteArray("\n");
    QByteArray fiveHundredOne;
    for (int i = 0; i < 501; ++i)
        fiveHundredOne += recordLine(QStringLiteral("r%1").arg(i));
    // 270,000 one-byte characters exceed 256 KiB, which is 262,144 bytes, even before the rest of
    // the line is counted.
    const QByteArray huge = recordLine(QString(270'000, u'h'));
    struct Case
    {
        const char *name;
        QByteArray first; // the file at the first flush
        QStringList firstBatches;
        QByteArray then; // appended before the second flush
        QStringList secondBatches;
    };
    // In the incomplete-line case the two writes join into one line, which is read as record b. In
    // the last case the bytes ff and fe are not valid UTF-8; decoding puts a replacement character
    // of three UTF-8 bytes for such a byte, so a cursor measured on decoded text would drift from
    // the file.
    const Case cases[] = {
        {"only the header: no batch, and the cursor moves past it", header, {}, recordLine("a"), {"a"}},
        {"an incomplete last line waits",
         header + recordLine("a") + R"({"ts":"x")",
         {"a"},
         R"(,"level":"info","tag":"t","summary":"b"})"
         "\n",
         {"b"}},
        {"501 records: a full batch and one more in the same flush",
         header + fiveHundredOne.left(fiveHundredOne.size()),
         {"r0,…", "r500"},
         recordLine("c"),
         {"c"}},
        {"a record over 256 KiB goes alone",
         header + recordLine("a") + huge + recordLine("b"),
         {"a", "<huge>", "b"},
         {},
         {}},
        {"skipped lines still move the cursor",
         header + "\n   \nnot json\n[1,2]\n"
             + R"({"ts":"x","level":"info","tag":"t"})"
               "\n"
             + R"({"ts":"x","level":"info","tag":5,"summary":"s"})"
               "\n",
         {},
         recordLine("after"),
         {"after"}},
        {"CRLF and malformed bytes keep the cursor on the bytes",
         header + recordLine("a").chopped(1) + "\r\n" + "\xff\xfe\n" + recordLine("b"),
         {"a,b"},
         recordLine("c"),
         {"c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        // One sync runs through all the cases, so each case gets a sink under another account and
        // starts with a file of its own.
        sinks = {makeSink(QStringLiteral("acct-%1").arg(&c - cases))};
        writeRaw(c.first, false);
        flush();
        QStringList got = batches();
        for (QString &b : got) {
            // This has to come before the size check. r0 to r499 joined with commas make 2,389
            // characters, so the full batch would otherwise be taken for the huge one.
            if (b.startsWith(QStringLiteral("r0,")))
                b = QStringLiteral("r0,…");
            if (b.size() > 1000)
                b = QStringLiteral("<huge>");
        }
        EXPECT_EQ(got, c.firstBatches);
        // The shortened text hides how many records the batch held, so the count is checked here.
        // The string_view makes this a comparison of text, not of pointers.
        if (c.name == std::string_view("501 records: a full batch and one more in the same flush")) {
            EXPECT_EQ(sent.at(0).at("records").as_array().size(), 500u);
        }
        sent.clear();
        writeRaw(c.then);
        flush();
        EXPECT_EQ(batches(), c.secondBatches);
    }
}

TEST_F(SyncTest, TheBatchCarriesTheSessionHeaderWithItsBuildTime)
{
    sinks.back()->append(QStringLiteral("host"), QStringLiteral("info"), QStringLiteral("hello"),
                         QStringLiteral("boot"), QStringLiteral("d"));
    flush();
    ASSERT_EQ(sent.size(), 1u);
    json::object expectedHeader = headerFor(QStringLiteral("acct")).toJson();
    // The clock stands at 1,765,000,000 seconds since the epoch and has not been advanced, which
    // gives this time.
    expectedHeader["ts"] = "2025-12-06T05:46:40.000Z";
    EXPECT_EQ(sent[0].at("header").as_object(), expectedHeader);
    EXPECT_EQ(sent[0].at("session_id"), "s1");
    EXPECT_EQ(sent[0].at("seq"), 1);
    std::vector<std::string> keys;
    for (const auto &member : sent[0])
        keys.emplace_back(member.key());
    // Vectors compare in order, so this fixes the order of the members as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "header", "records", "seq"}));
    const json::object &record = sent[0].at("records").as_array().at(0).as_object();
    EXPECT_EQ(record.at("summary"), "hello");
    EXPECT_EQ(record.at("detail"), "d") << "records go whole";
}

TEST_F(SyncTest, AFailedBatchIsResentUnchangedUntilAcknowledged)
{
    writeRaw(recordLine("a"));
    int failures = 3;
    reply = [&](const json::object &batch) -> json::object {
        // The counter is tested before it drops: calls one to three see 3, 2 and 1 and throw, and
        // the fourth sees 0 and acknowledges.
        if (failures-- > 0)
            throw std::runtime_error("LogUploadDeferred: no network");
        return ack(batch);
    };
    ConsoleCapture console;
    for (int i = 0; i < 4; ++i) {
        flush();
        // The moved clock and the added record give a rebuilt batch something to differ in. A
        // fresh header time or a later0 in the retry would break the equality below.
        clock.advance(seconds(10));
        writeRaw(recordLine(QStringLiteral("later%1").arg(i)));
    }
    // Four flushes make four sends. The flush that gets the acknowledgement ends there, although
    // later0 to later2 are already in the file; they go out with later3 in batch 2.
    ASSERT_EQ(sent.size(), 4u);
    for (const json::object &b : sent)
        EXPECT_EQ(b, sent[0]) << "same seq, records and header time";
    EXPECT_EQ(console.linesStartingWith("AppLogSync: batch seq=1 not shipped (LogUploadDeferred: no network)").size(),
              3);
    flush();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].at("seq"), 2);
    EXPECT_EQ(batches().back(), QStringLiteral("later0,later1,later2,later3"));

    // A reply that is not an acknowledgement of this batch keeps it too.
    reply = [](const json::object &) { return json::object{{"status", "ok"}, {"acked_seq", 99}}; };
    writeRaw(recordLine("x"));
    flush();
    reply = ack;
    flush();
    EXPECT_EQ(sent[5], sent[6]);
}

TEST_F(SyncTest, APermanentRefusalPausesWithOneWarningUntilStartedAgain)
{
    AppLogCapture log;
    struct Case
    {
        const char *name;
        json::object reply;
        bool permanent;
    };
    const Case cases[] = {
        {"ignored", {{"status", "ignored"}}, true},
        {"bad_seq", {{"status", "error"}, {"code", "bad_seq"}, {"message", "m"}}, true},
        {"unknown action", {{"status", "error"}, {"reason", "r"}, {"message", "Unknown action: upload"}}, true},
        {"another code", {{"status", "error"}, {"code", "overloaded"}}, false},
        {"busy", {{"status", "busy"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sinks = {makeSink(QStringLiteral("acct-%1").arg(&c - cases))};
        sent.clear();
        // A new AppLogSync for each case starts without the pause and the pending batch that a
        // refusal in the case before leaves behind.
        AppLogSync refused([this](json::object batch) { return recordingSend(this, std::move(batch)); }, clock,
                           [this] { return sinks; });
        refused.start();
        // The capture spans all the cases, so only the growth from this point says anything about
        // the current one.
        const std::size_t warningsBefore = log.records("applog-sync").size();
        writeRaw(recordLine("a"));
        reply = [&](const json::object &) { return c.reply; };
        for (int i = 0; i < 3; ++i)
            awaitTask(refused.flush());
        // A permanent refusal pauses after the first send, so flushes two and three send nothing.
        // Any other refusal leaves the batch pending and each of the three flushes sends it.
        EXPECT_EQ(sent.size(), c.permanent ? 1u : 3u);
        EXPECT_EQ(refused.isPaused(), c.permanent);
        const auto warnings = log.records("applog-sync");
        ASSERT_EQ(warnings.size(), warningsBefore + (c.permanent ? 1 : 0)) << "later refusals log nothing more";
        if (c.name == std::string_view("bad_seq")) {
            EXPECT_EQ(warnings.back().at("summary"), "host refused the log sync — paused until the next connection");
            EXPECT_EQ(warnings.back().at("detail"), R"({"status":"error","code":"bad_seq","message":"m"})");
        }
        if (c.name == std::string_view("unknown action")) {
            // The detail holds status, code and message: an absent code shows as the text "null",
            // and the reason "r" of the reply does not appear.
            EXPECT_EQ(warnings.back().at("detail"),
                      R"({"status":"error","code":"null","message":"Unknown action: upload"})");
            // A new start resumes, and the same batch goes out again.
            reply = ack;
            refused.start();
            awaitTask(refused.flush());
            EXPECT_FALSE(refused.isPaused());
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[1], sent[0]);
        }
    }
}

TEST_F(SyncTest, ARolledOverFileIsReadAgainFromItsHeader)
{
    struct Case
    {
        const char *name;
        QByteArray replacement;
    };
    const QByteArray newHeader = R"({"session_id":"s1","later":true})"
                                 "\n";
    QByteArray longTail;
    for (int i = 0; i < 20; ++i)
        longTail += recordLine(QStringLiteral("n%1").arg(i));
    // The file read first has 166 bytes: 20 for its header line and 73 for each record. The first
    // replacement has 33 + 73 = 106, so its length gives it away. The second has 1,523, and there
    // the changed first line is the sign.
    const Case cases[] = {
        {"shorter than the cursor", newHeader + recordLine("n")},
        {"longer, with another first line", newHeader + longTail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sinks = {makeSink(QStringLiteral("roll-%1").arg(&c - cases))};
        writeRaw(R"({"session_id":"s1"})"
                 "\n" + recordLine("a")
                     + recordLine("b"),
                 false);
        flush();
        sent.clear();
        writeRaw(c.replacement, false);
        ConsoleCapture console;
        flush();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(batches().at(0).startsWith(QStringLiteral("n")));
        EXPECT_EQ(
            console.linesStartingWith("AppLogSync: session file " + sinks.back()->fileName() + " rolled over").size(),
            1);
    }
}

TEST_F(SyncTest, RetiredSinksGoFirstAndEachFlushStopsWhenTheOnlySinkIsDone)
{
    auto retired = makeSink(QStringLiteral("old"));
    sinks.insert(sinks.begin(), retired);
    // writeRaw reaches only the last sink, so the retired sink's file is written here, and closed
    // to get the bytes to disk before the flush.
    QFile old(livePath(*retired));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(recordLine("old"));
    old.close();
    writeRaw(recordLine("new"));
    flush();
    EXPECT_EQ(batches(), QStringList({"old", "new"}));
    EXPECT_EQ(sent[1].at("seq"), 2) << "one counter across files";
}

// Seconds after the start: the first tick at 60, the flush for the errors at 63, the second tick
// at 120 and its delayed reply at 121.
TEST_F(SyncTest, TriggersComeFromTheTickAndFromErrorsAndOverlappingOnesAreDropped)
{
    AppLogCapture log;
    sinks.clear();
    // No sink callback is passed, so this one does not read the fixture's list; its records come
    // from the AppLog calls.
    AppLogSync live([this](json::object batch) { return recordingSend(this, std::move(batch)); }, clock);
    AppLog::i(QStringLiteral("t"), QStringLiteral("first"));
    live.start();
    clock.advance(seconds(59));
    EXPECT_TRUE(sent.empty());
    clock.advance(seconds(1));
    // The end of the flush is awaited too, since a trigger that comes while it still runs would be
    // dropped.
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1 && !live.isFlushing(); }));

    // Several errors within 3 s give one flush, 3 s after the first.
    for (int i = 0; i < 3; ++i)
        AppLog::e(QStringLiteral("t"), QStringLiteral("boom %1").arg(i));
    // The two timers are the tick and the delay after an error. Moving the clock before the second
    // one exists would start the 3 s too late.
    ASSERT_TRUE(waitUntil([&] { return clock.activeTimerCount() == 2; }));
    clock.advance(milliseconds(2999));
    EXPECT_EQ(sent.size(), 1u);
    clock.advance(milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 2 && !live.isFlushing(); }));
    EXPECT_EQ(sent[1].at("records").as_array().size(), 3u);

    // A trigger while a flush waits for its reply is dropped, not queued.
    stall = true;
    AppLog::i(QStringLiteral("t"), QStringLiteral("slow"));
    clock.advance(seconds(57));
    // The flush is meant to be still open here, asleep until the clock moves, so isFlushing() is
    // left out of the condition.
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 3; }));
    live.applicationStateChanged(Qt::ApplicationSuspended);
    // This must return without waiting for the flush under way; the clock stands still, so such a
    // wait would not end.
    awaitTask(live.flush(true));
    clock.advance(seconds(1));
    ASSERT_TRUE(waitUntil([&] { return !live.isFlushing(); }));
    EXPECT_EQ(sent.size(), 3u);

    // A suspended application flushes at once.
    stall = false;
    AppLog::i(QStringLiteral("t"), QStringLiteral("away"));
    live.applicationStateChanged(Qt::ApplicationSuspended);
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 4 && !live.isFlushing(); }));
}
