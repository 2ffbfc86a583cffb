/*
 * Tests how engine events travel from the in-memory store to a JSONL file for each session and
 * back. EngineEventLogStore keeps a short list with the newest event first, and
 * EngineEventLogPersistence appends lines, rolls over large files and reads the recent events
 * back. The fixture gives each test a fresh folder and catches console lines, which is where
 * damaged lines and failed file access are reported. A gated persistence delays loading, so that a
 * change of host can happen in the middle of it. The last test needs no files and checks the texts
 * of single events.
 */
#include "state/engine_event_log_persistence.h"
#include "kit/log/dev_console.h"
#include "state/engine_event_log_store.h"
#include "support/virtual_clock.h"
#include "support/wait.h"
#include "kit/json.h"

#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Counts from a fixed base instead of the current time, so expected timestamps can be written as
// literals. The base prints with second 40, so at(3) prints with second 43.
WallTime at(int second)
{
    return WallTime(seconds(1'765'000'000 + second));
}

// The number goes into both the time and the summary: event(3) is "drop-3", three seconds after
// the base. Later numbers are thus also later events.
EngineEvent event(int n, std::optional<QString> detail = std::nullopt)
{
    return EngineEvent{EngineEventKind::QueuedDropFulfilled, at(n), QStringLiteral("drop-%1").arg(n),
                       std::move(detail)};
}

// Reduces events to their summaries, so a test can compare content and order in one step.
QStringList summaries(const std::vector<EngineEvent> &events)
{
    QStringList out;
    for (const auto &e : events)
        out.append(e.summary);
    return out;
}

// A file that can't be opened reads as empty, so a missing file shows up in the callers as a line
// count of 0.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EngineEventLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // setSink hands back the sink it replaces. The new one captures this fixture, so it must
        // be taken out again before the fixture is destroyed, which TearDown does.
        previousSink = DevConsole::setSink([this](const QString &line) { console.append(line); });
    }
    void TearDown() override { DevConsole::setSink(previousSink); }

    // Only the path is formed here. The subfolder does not exist yet, which leaves its creation to
    // the persistence and lets one test put a plain file in its place.
    QString folder() const { return dir.path() + QStringLiteral("/engine_event_log"); }

    QTemporaryDir dir;
    QStringList console;
    DevConsole::Sink previousSink;
    // Handed to the stores, and cleared by a test to stand for a change of host while a load is
    // still running.
    HostScope scope;
};

TEST_F(EngineEventLog, KeepsTheTenNewestAndWritesEveryEventThrough)
{
    EngineEventLogPersistence persistence(folder());
    EngineEventLogStore store(scope);
    int notified = 0;
    QObject::connect(&store, &EngineEventLogStore::changed, [&] { ++notified; });
    QCoro::waitFor(store.pointAtHost(&persistence, QStringLiteral("192.168.1.5"), 6789));
    EXPECT_EQ(notified, 0) << "nothing loaded into an empty list: no notification";

    // Eleven events are one more than the list holds, so "drop-1" falls off the end while the file
    // keeps it.
    for (int i = 1; i <= 11; ++i)
        store.record(event(i));
    EXPECT_EQ(notified, 11);
    ASSERT_EQ(store.events().size(), 10u);
    EXPECT_EQ(store.events().front().summary, QStringLiteral("drop-11"));
    EXPECT_EQ(store.events().back().summary, QStringLiteral("drop-2"));

    const QString path = folder() + QStringLiteral("/192.168.1.5_6789.jsonl");
    // The file is read without waiting, so the lines must be written by the time record returns.
    EXPECT_EQ(readFile(path).count('\n'), 11);

    // A restart: a new store reads the same file back.
    EngineEventLogStore restarted(scope);
    QCoro::waitFor(restarted.pointAtHost(&persistence, QStringLiteral("192.168.1.5"), 6789));
    // The file holds eleven lines, oldest first. Loading must cut them to the last ten and turn
    // them round to equal the live list.
    EXPECT_EQ(restarted.events(), store.events());

    store.resetForNewHost();
    EXPECT_TRUE(store.events().empty());
    // Taken after the reset, so a notification sent by the reset itself does not affect the check
    // on clear.
    const int before = notified;
    store.clear();
    EXPECT_EQ(notified, before) << "clearing an empty list does not notify";
}

TEST_F(EngineEventLog, LinesHoldTheMembersInOrderAndClampLongTexts)
{
    EngineEventLogPersistence persistence(folder());
    const QString longText(5000, QLatin1Char('x'));
    QCoro::waitFor(persistence.appendEvent(
        EngineEvent{EngineEventKind::SaveRecording, at(0) + microseconds(1500), longText, std::nullopt},
        QStringLiteral("localhost:6789")));
    QCoro::waitFor(persistence.appendEvent(event(1, QStringLiteral("expired")), QStringLiteral("localhost:6789")));

    // Two lines that each end in a newline split into three parts, the last one empty. This also
    // proves that the second append did not join the first line.
    const QList<QByteArray> lines = readFile(folder() + QStringLiteral("/localhost_6789.jsonl")).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    const json::object first = parseJson(lines[0].toStdString())->as_object();
    ASSERT_EQ(first.size(), 3u) << "no detail member without a detail";
    EXPECT_EQ(first.begin()->key(), "kind");
    EXPECT_EQ(first.at("kind").as_string(), "save_recording");
    EXPECT_EQ(first.at("timestamp").as_string(), "2025-12-06T05:46:40.001500Z");
    // The limit applies to the text before the marker is added: 5000 characters become 4096 plus
    // the 12 of the marker.
    EXPECT_EQ(toQString(first.at("summary").as_string()),
              QString(4096, QLatin1Char('x')) + QStringLiteral("…[truncated]"));
    // Compares raw text, because a lookup by key in a parsed object would not show that detail
    // comes after summary.
    EXPECT_TRUE(lines[1].endsWith(R"("summary":"drop-1","detail":"expired"})"));

    const auto loaded = QCoro::waitFor(persistence.loadRecent(QStringLiteral("localhost:6789")));
    // Loading returns the newest first, so the second append is at index 0. The other event came
    // back with a shortened summary, so just its time is compared.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].timestamp, at(0) + microseconds(1500)) << "the time survives to the microsecond";
    EXPECT_EQ(loaded[0], event(1, QStringLiteral("expired")));
}

TEST_F(EngineEventLog, LoadingSkipsBadLinesAndKeepsTheLastTenGoodOnes)
{
    EngineEventLogPersistence persistence(folder());
    for (int i = 1; i <= 12; ++i)
        QCoro::waitFor(persistence.appendEvent(event(i), QStringLiteral("h:1")));
    QFile file(persistence.fileFor(QStringLiteral("h:1")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // One line for each way to fail: no JSON, blank, unknown kind, not an object, a timestamp of
    // the wrong type and one that can't be parsed.
    file.write("not json\n"
               "\n"
               R"({"kind":"foo","timestamp":"2025-12-06T05:46:40.000Z","summary":"s"})"
               "\n"
               R"([1,2])"
               "\n"
               R"({"kind":"action_late","timestamp":5,"summary":"s"})"
               "\n"
               R"({"kind":"action_late","timestamp":"yesterday","summary":"s"})"
               "\n");
    file.close();

    const auto loaded = QCoro::waitFor(persistence.loadRecent(QStringLiteral("h:1")));
    // Bad lines do not use up any of the ten places. Taking the last ten lines first and filtering
    // afterwards would leave fewer events.
    EXPECT_EQ(summaries(loaded), QStringList({"drop-12", "drop-11", "drop-10", "drop-9", "drop-8", "drop-7", "drop-6",
                                              "drop-5", "drop-4", "drop-3"}));
    EXPECT_EQ(console, QStringList({
                           "EngineEventLogPersistence: skipping malformed JSONL line 12: not json",
                           "EngineEventLogPersistence: skipping JSONL line 14 with unknown kind wire-string: foo",
                           "EngineEventLogPersistence: skipping non-object JSONL line 15 (was array)",
                           "EngineEventLogPersistence: skipping JSONL line 16 missing required field(s): "
                           "kind=action_late, timestamp=5, summary-type=string",
                           "EngineEventLogPersistence: skipping JSONL line 17 with unparseable timestamp: yesterday",
                       }));
    EXPECT_TRUE(QCoro::waitFor(persistence.loadRecent(QStringLiteral("no such host:1"))).empty());
}

TEST_F(EngineEventLog, RollsOverBeforeALineWouldPassTwoMebibytes)
{
    EngineEventLogPersistence persistence(folder());
    const QString path = persistence.fileFor(QStringLiteral("h:1"));
    // Two mebibytes are 2,097,152 bytes, so the current file has 52 left, less than one event line
    // needs. The files are opened before any append, so the folder must exist once the persistence
    // is built and has been asked for the path.
    for (const auto &[name, bytes] : {std::pair{path + QStringLiteral(".1"), 10}, std::pair{path, 2'097'100}}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, '#'));
    }
    const EngineEvent first = event(1);
    QCoro::waitFor(persistence.appendEvent(first, QStringLiteral("h:1")));
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), 2'097'100) << "the full file replaced the older .1";
    // The filler has no newline, so a count of 1 means that the event started a new file.
    EXPECT_EQ(readFile(path).count('\n'), 1);

    // Just below the limit: appended in place.
    QCoro::waitFor(persistence.appendEvent(event(2), QStringLiteral("h:1")));
    EXPECT_EQ(readFile(path).count('\n'), 2);
    EXPECT_EQ(summaries(QCoro::waitFor(persistence.loadRecent(QStringLiteral("h:1")))),
              QStringList({"drop-2", "drop-1"}));
}

TEST_F(EngineEventLog, FileNamesAreSanitisedAndWriteFailuresStayOnTheConsole)
{
    EXPECT_EQ(EngineEventLogPersistence::sanitizeSessionKey(QStringLiteral("192.168.1.5:6789")),
              QStringLiteral("192.168.1.5_6789"));
    // Brackets, colons and slashes each become one underscore, while dots stay. With the slashes
    // gone, ".." is just part of a file name and no step to a parent folder.
    EXPECT_EQ(EngineEventLogPersistence::sanitizeSessionKey(QStringLiteral("[fe80::1]:1/../x")),
              QStringLiteral("_fe80__1__1_.._x"));

    QFile blocker(folder()); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EngineEventLogPersistence persistence(folder());
    // A failed write must not throw out of the task. The caller gets no error, and loading
    // afterwards returns an empty list.
    QCoro::waitFor(persistence.appendEvent(event(1), QStringLiteral("h:1")));
    EXPECT_TRUE(QCoro::waitFor(persistence.loadRecent(QStringLiteral("h:1"))).empty());
    ASSERT_EQ(console.size(), 2);
    // Just the start is compared, since the rest of the line depends on the error text.
    EXPECT_TRUE(
        console[0].startsWith(QStringLiteral("EngineEventLogPersistence.appendEvent failed for sessionKey=h:1: ")));
    EXPECT_TRUE(
        console[1].startsWith(QStringLiteral("EngineEventLogPersistence.loadRecent failed for sessionKey=h:1: ")));
}

/// Holds every load until the test advances its clock.
class GatedPersistence final : public EngineEventLogPersistence
{
public:
    using EngineEventLogPersistence::EngineEventLogPersistence;
    QCoro::Task<std::vector<EngineEvent>> loadRecent(QString sessionKey) override
    {
        co_await clock.sleep(seconds(1));
        // The qualified name calls the base version. A plain call would come back to this override
        // and wait on the clock again.
        co_return co_await EngineEventLogPersistence::loadRecent(sessionKey);
    }
    // Has to follow the start of a load, because a sleep begun later would wait for another
    // second.
    void open() { clock.advance(seconds(1)); }
    VirtualClock clock;
};

// Sets done even when the loaded events are thrown away, so a test can wait for the end of a load
// that changes nothing. The store and the flag are held by reference and must outlive the task.
QCoro::Task<> rehydrate(EngineEventLogStore &store, bool &done)
{
    co_await store.rehydrateFromPersistence();
    done = true;
}

TEST_F(EngineEventLog, ALoadThatOutlivesItsHostChangesNothing)
{
    GatedPersistence persistence(folder());
    QCoro::waitFor(persistence.EngineEventLogPersistence::appendEvent(event(1), QStringLiteral("old:1")));
    EngineEventLogStore store(scope);
    store.attach(&persistence, QStringLiteral("old:1"));

    bool done = false;
    auto loading = rehydrate(store, done);
    // The order matters: the scope is cleared while the load waits at the gate, then a new event
    // arrives, and then the gate opens. Events from the old load must not appear beside "drop-7".
    scope.clear(QStringLiteral("another host"));
    store.record(event(7));
    persistence.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(summaries(store.events()), QStringList({"drop-7"}));

    // Without this reset the next wait would end at once on the old value.
    done = false;
    // This load starts after the clear, so its result counts. "drop-7" was also written to the
    // attached file, which is why both events come back.
    auto again = rehydrate(store, done);
    persistence.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(summaries(store.events()), QStringList({"drop-7", "drop-1"}))
        << "a valid load replaces the list by the file's events";
}

TEST(EngineEvent, ActivityLines)
{
    struct Case
    {
        EngineEventKind kind;
        const char *summary;
        const char *line; // null: none
    };
    // A saved recording names its file if there is one and otherwise falls back to a general line.
    // ActionUnacked has no line even though its summary is filled.
    const Case cases[] = {
        {EngineEventKind::QueuedDropSkipped, "d1", "Queued drop skipped"},
        {EngineEventKind::MashupVeto, "", "Mashup rejected"},
        {EngineEventKind::SaveRecording, "set.wav", "Saved set.wav"},
        {EngineEventKind::SaveRecording, "", "Recording saved"},
        {EngineEventKind::ActionLate, "transport_play", "Tap reply was slow"},
        {EngineEventKind::ActionUnacked, "tap-ack telemetry suppressed", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.summary);
        const EngineEvent e{c.kind, at(0), QString::fromUtf8(c.summary), std::nullopt};
        EXPECT_EQ(e.activityLine(), c.line ? std::optional<QString>(QString::fromUtf8(c.line)) : std::nullopt);
        // Converting to the wire name and back must give the same kind, or a written event could
        // not be read again.
        EXPECT_EQ(engineEventKindFromWire(toWire(c.kind)), c.kind);
    }
    EXPECT_EQ(
        event(3, QStringLiteral("late")).toString(),
        QStringLiteral("EngineEvent(queued_drop_fulfilled, 2025-12-06T05:46:43.000Z, summary=drop-3, detail=late)"));
}

} // namespace
