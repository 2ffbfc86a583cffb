#include "log_test_support.h"

#include "kit/fatal_handler.h"
#include "services/identity/host_identity.h"
#include "services/identity/log_identity_readers.h"
#include "services/identity/install_identity.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "support/virtual_clock.h"
#include "kit/json.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <stdexcept>
#include <thread>

using namespace std::chrono;

namespace {

const QString kInstallId = QStringLiteral("a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d");
// Expected as the account id while nobody is signed in, and as the host id when a "real" install
// points at a target it knows nothing about.
const QString kSentinel = QStringLiteral("a0000000-0000-0000-0000-000000000000");
const QString kHostId = QStringLiteral("b7e3f6a9-c10d-4e2f-9a1b-5c6d7e8f9a0b");

// A line that is not a JSON object gives an empty object, so a broken line shows up as failed
// expectations on its members and not as a crash here.
json::object parseLine(const QByteArray &line)
{
    auto parsed = parseJson(line.toStdString());
    if (!parsed || !parsed->is_object())
        return {};
    return parsed->get_object();
}

// The placeholder cannot be mistaken for an empty string: a missing "detail" compares as
// "<absent>", while one written as "" compares as "".
QString text(const json::object &obj, std::string_view key)
{
    return jsonQString(obj, key).value_or(QStringLiteral("<absent>"));
}

class AppLogTest : public ::testing::Test
{
protected:
    // Declaration order matters from here on: preferences needs the folder's path, hosts needs
    // preferences and clock, and destruction runs in reverse, so the folder goes after its users.
    QTemporaryDir dir;
    VirtualClock clock{WallTime(sys_days{year{2026} / 12 / 15} + 7h)};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    HostIdentity hosts{preferences, clock};
    ConsoleCapture console;

    void SetUp() override
    {
        // The folder reader holds its own copy of the path, but the clock and hosts are referred
        // to in place. The last slot, the install identity reader, is left empty, so a session
        // opened before initialize() has no install id to use.
        AppLog::resetForTesting({&clock, [p = dir.path()] { return p; }, hostIdReaderOf(hosts), {}});
    }
    // Runs before the fixture members are destroyed, so AppLog lets go of the clock and hosts
    // while they still exist.
    void TearDown() override { AppLog::resetForTesting(); }

    QString logDir() const { return dir.path() + QStringLiteral("/app_log"); }
    QStringList sessionFiles() const
    {
        return QDir(logDir()).entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    }
    // Draining comes first because records are written after the logging call has returned;
    // reading at once could miss the newest. A sink with no live file yields an empty list.
    static QList<QByteArray> linesOf(AppLogSink &sink)
    {
        drain(sink);
        const auto live = QCoro::waitFor(sink.liveSessionFile());
        return live ? fileLines(*live) : QList<QByteArray>{};
    }
    static json::object lastRecord(AppLogSink &sink)
    {
        const auto lines = linesOf(sink);
        return lines.isEmpty() ? json::object{} : parseLine(lines.back());
    }
};

} // namespace

TEST_F(AppLogTest, InitializeStartsASessionNamedAfterTheInstallAndTheSentinelAccount)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    AppLog::i(QStringLiteral("ws"), QStringLiteral("connected"));
    auto sink = AppLog::sink();
    const auto lines = linesOf(*sink);
    // One header plus the single "connected" record.
    ASSERT_EQ(lines.size(), 2);
    const auto header = parseLine(lines[0]);
    EXPECT_EQ(text(header, "install_id"), kInstallId);
    EXPECT_EQ(text(header, "install_class"), QStringLiteral("real"));
    EXPECT_EQ(text(header, "account_id"), kSentinel);
    EXPECT_EQ(text(header, "platform"), QStringLiteral("linux"));
    EXPECT_EQ(text(header, "app_version"), QStringLiteral(TAVOLUNE_APP_VERSION));
    EXPECT_EQ(text(header, "host_id"), kSentinel); // nothing known, remote target: the class sentinel
    // The name starts with install id, then account id, joined by dashes, so a file can be
    // attributed without opening it.
    EXPECT_TRUE(sink->fileName().startsWith(kInstallId + u'-' + kSentinel + u'-'));
    // Guards against the "logging before initialize()" warning, which must not appear on a regular
    // start.
    EXPECT_TRUE(console.lines().isEmpty());
}

// No initialize() here: the cases share one ad-hoc session, and each looks only at the last line,
// so earlier cases do not disturb later ones.
TEST_F(AppLogTest, DetailIsTextOrCompactJsonInsideTheDetailString)
{
    struct Case
    {
        const char *name;
        AppLogDetail detail;
        const char *written; // nullptr: no detail member
    };
    json::object map;
    map["code"] = 7;
    // A whole-numbered double has to keep its fraction: the expected text is 2.0, not 2.
    map["ratio"] = 2.0;
    map["why"] = "busy";
    // Text goes in as it is, even when it looks like the start of JSON. A JSON string value loses
    // its quotes ("as is"), while other JSON values are encoded compactly and stored as one
    // string, not as nested JSON.
    const Case cases[] = {
        {"none", AppLogDetail(), nullptr},
        {"text", AppLogDetail(QStringLiteral("plain {not json")), "plain {not json"},
        {"map", AppLogDetail(map), R"({"code":7,"ratio":2.0,"why":"busy"})"},
        {"list", AppLogDetail(json::array{1, "two", nullptr}), R"([1,"two",null])"},
        {"JSON text value", AppLogDetail(json::value("as is")), "as is"},
        {"number", AppLogDetail(json::value(1.5)), "1.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppLog::i(QStringLiteral("tag"), QStringLiteral("summary"), c.detail);
        const auto record = lastRecord(*AppLog::sink());
        if (c.written) {
            EXPECT_EQ(text(record, "detail"), QString::fromUtf8(c.written));
            // Counting members catches extras as well: five without a detail, six with one. No
            // detail means the key is absent, not null or empty.
            EXPECT_EQ(record.size(), 6u);
        } else {
            EXPECT_FALSE(record.contains("detail"));
            EXPECT_EQ(record.size(), 5u);
        }
    }
}

TEST_F(AppLogTest, FatalReportsBecomeFatalRecordsWithKindAndStack)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    // The fatal sink is process-wide, so the one it replaces is kept and put back at the end of
    // the test.
    auto previous = AppLog::installFatalSink();
    struct Case
    {
        const char *kind;
        const char *stack;
    };
    for (const Case &c :
         {Case{"zone_error", ""}, Case{"widget_error", "#0 paintEvent\n#1 notify"}, Case{"platform_error", ""}}) {
        SCOPED_TRACE(c.kind);
        FatalHandler::report({QString::fromUtf8(c.kind), QStringLiteral("it broke"), QString::fromUtf8(c.stack)});
        const auto record = lastRecord(*AppLog::sink());
        EXPECT_EQ(text(record, "level"), QStringLiteral("error"));
        EXPECT_EQ(text(record, "tag"), QStringLiteral("fatal"));
        EXPECT_EQ(text(record, "summary"), QStringLiteral("it broke"));
        // Built in the order kind, stack, because the comparison is on encoded text. An empty
        // stack is still written, as "stack":"".
        json::object detail;
        detail["kind"] = c.kind;
        detail["stack"] = c.stack;
        EXPECT_EQ(text(record, "detail").toStdString(), encodeJson(detail));
    }

    // A platform error ends the process right after the report: its record is on disk on return.
    const QString live = logDir() + u'/' + AppLog::sink()->fileName();
    FatalHandler::report({QStringLiteral("platform_error"), QStringLiteral("terminate called"), {}});
    // Reads the file directly instead of through linesOf(), whose drain would hide a record that
    // was still waiting to be written.
    EXPECT_EQ(text(parseLine(fileLines(live).back()), "summary"), QStringLiteral("terminate called"));
    FatalHandler::setSink(std::move(previous));
}

TEST_F(AppLogTest, SummaryAndDetailAreRedactedWithTheClipIdsKnownAtTheCall)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    // The empty id must be ignored: if it matched, the word "failed" and the other plain text
    // below could not survive.
    AppLog::addCollectionClipIds({QStringLiteral("Night Drive"), QString()});
    json::object detail;
    detail["pack"] = "collection:summer-hits";
    // Two rules meet in one summary. The name after "collection--" is hidden by its prefix, though
    // summer-hits was never registered, and NIGHT DRIVE matches the registered "Night Drive"
    // regardless of case.
    AppLog::w(QStringLiteral("collections"), QStringLiteral("collection--summer-hits: NIGHT DRIVE failed"), detail);
    auto record = lastRecord(*AppLog::sink());
    EXPECT_EQ(text(record, "summary"), QStringLiteral("collection--(hidden): (collection clip) failed"));
    EXPECT_EQ(text(record, "detail"), QStringLiteral("{\"pack\":\"collection:(hidden)\"}"));

    // Compact JSON has no blanks: a clip id anywhere in it hides the whole detail.
    detail["song"] = "night_drive.flac";
    // The song value night_drive.flac matches "Night Drive" too, so an underscore counts like the
    // space. The pack was hidden on its own above; now the clip id takes the whole detail with it.
    AppLog::w(QStringLiteral("collections"), QStringLiteral("failed"), detail);
    AppLog::addCollectionClipIds({QStringLiteral("failed")}); // later ids do not reach earlier records
    record = lastRecord(*AppLog::sink());
    EXPECT_EQ(text(record, "summary"), QStringLiteral("failed"));
    EXPECT_EQ(text(record, "detail"), QStringLiteral("(collection clip)"));
    // This form gets its ids as arguments: pk-1 from the first list and 2.0 from the second both
    // turn into "(hidden)", and the words around them stay.
    EXPECT_EQ(AppLog::redactCollections(QStringLiteral("pack pk-1 version 2.0"), {QStringLiteral("pk-1")},
                                        {QStringLiteral("2.0")}),
              QStringLiteral("pack (hidden) version (hidden)"));
}

TEST_F(AppLogTest, ARecordWriterTakesEveryRecordRedactedAtTheCallAndNoFileIsWritten)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    AppLog::addCollectionClipIds({QStringLiteral("Night Drive")});
    std::vector<AppLogRecord> taken;
    // The writer refers to the local vector, so it has to be taken out again before the test ends.
    AppLog::setRecordWriterForTesting([&taken](const AppLogRecord &record) { taken.push_back(record); });
    AppLog::w(QStringLiteral("collections"), QStringLiteral("night drive failed"), "at NIGHT DRIVE");
    AppLog::i(QStringLiteral("ws"), QStringLiteral("plain"));
    ASSERT_EQ(taken.size(), 2u); // no wait: the writer ran inside each call
    EXPECT_EQ(taken[0].level, QStringLiteral("warn"));
    EXPECT_EQ(taken[0].tag, QStringLiteral("collections"));
    EXPECT_EQ(taken[0].summary, QStringLiteral("(collection clip) failed"));
    EXPECT_EQ(taken[0].detail, QStringLiteral("at (collection clip)"));
    EXPECT_EQ(taken[0].ts, clock.now());
    // A call without a detail hands over nullopt, not an empty string.
    EXPECT_EQ(taken[1].detail, std::nullopt);
    drain(*AppLog::sink());
    // Checked after a drain, so a write that was merely late would be seen.
    EXPECT_TRUE(sessionFiles().isEmpty());

    // An empty writer gives the records back to the session file.
    AppLog::setRecordWriterForTesting({});
    AppLog::i(QStringLiteral("ws"), QStringLiteral("to the file"));
    EXPECT_EQ(text(lastRecord(*AppLog::sink()), "summary"), QStringLiteral("to the file"));
    // Still two: the third record went to the file alone, not to both places.
    EXPECT_EQ(taken.size(), 2u);
}

TEST_F(AppLogTest, HostIdIsTakenAtTheCall)
{
    const QString learned = QStringLiteral("0123456789abcdef0123456789abcdef");
    struct Case
    {
        const char *name;
        QString installClass;
        // Puts the shared hosts object into the state under test, after initialize() and before
        // the record is logged.
        std::function<void(HostIdentity &)> arrange;
        QString hostId;
    };
    // The order counts, as hosts is shared: the first case needs studio:6789 to be unknown, and
    // the third then teaches an id for it.
    const Case cases[] = {
        {"remote target, nothing known", QStringLiteral("real"),
         [](HostIdentity &h) { h.pointAt(QStringLiteral("studio:6789")); }, kSentinel},
        {"engine on this computer", QStringLiteral("real"), [](HostIdentity &h) { h.setTargetIsThisDevice(true); },
         kInstallId},
        {"learned target", QStringLiteral("real"),
         [&](HostIdentity &h) {
             h.learn(QStringLiteral("studio:6789"), learned);
             h.pointAt(QStringLiteral("ws://Studio:6789/"));
         },
         learned},
        {"unpersisted install", QStringLiteral("unpersisted"), [](HostIdentity &) {},
         QStringLiteral("host-id-indeterminate")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hosts.clearTarget();
        // Initializing again for each case is what switches the install class; "unpersisted" gives
        // the indeterminate id whatever the target.
        QCoro::waitFor(AppLog::initialize(c.installClass, kInstallId));
        c.arrange(hosts);
        AppLog::i(QStringLiteral("ws"), QStringLiteral("frame"));
        // What happens before the line is written does not change it.
        hosts.clearTarget();
        // If the id were read at write time, the learned case would no longer give the learned id,
        // since the target is elsewhere:1 by then.
        hosts.pointAt(QStringLiteral("elsewhere:1"));
        EXPECT_EQ(text(lastRecord(*AppLog::sink()), "host_id"), c.hostId);
    }
}

TEST_F(AppLogTest, ErrorHookRunsForErrorsOnlyAndMayThrow)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    int calls = 0;
    // The hook throws on purpose: the exception must stay inside AppLog::e() and become one
    // console line, or this test would end at that call.
    AppLog::setOnErrorRecorded([&] {
        ++calls;
        throw std::runtime_error("sync is down");
    });
    AppLog::d(QStringLiteral("t"), QStringLiteral("debug"));
    AppLog::i(QStringLiteral("t"), QStringLiteral("info"));
    AppLog::w(QStringLiteral("t"), QStringLiteral("warn"));
    EXPECT_EQ(calls, 0);
    AppLog::e(QStringLiteral("t"), QStringLiteral("error"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("AppLog: onErrorRecorded hook threw (sync is down) — ignored")});

    const auto lines = linesOf(*AppLog::sink());
    // Header plus four records: the error record is in the file although its hook threw.
    ASSERT_EQ(lines.size(), 5);
    QStringList levels;
    // Starts at 1 to skip the header, which is not a record.
    for (qsizetype i = 1; i < lines.size(); ++i)
        levels << text(parseLine(lines[i]), "level");
    EXPECT_EQ(levels, (QStringList{"debug", "info", "warn", "error"}));
}

TEST_F(AppLogTest, LoggingBeforeInitializeStillLandsInAFile)
{
    AppLog::i(QStringLiteral("early"), QStringLiteral("too soon"));
    // Holding the pointer keeps the ad-hoc sink alive, so the later inequality cannot be fooled by
    // a new sink at the same address.
    auto adHoc = AppLog::sink();
    const auto lines = linesOf(*adHoc);
    ASSERT_EQ(lines.size(), 2);
    const auto header = parseLine(lines[0]);
    EXPECT_EQ(text(header, "install_id"), QStringLiteral("unknown"));
    EXPECT_EQ(text(header, "install_class"), QStringLiteral("unknown"));
    EXPECT_EQ(text(header, "account_id"), QStringLiteral("unknown"));
    EXPECT_EQ(text(header, "host_id"), QStringLiteral("host-id-indeterminate"));
    // The warning is expected exactly once.
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("AppLog: logging before initialize()")).size(), 1);

    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    AppLog::i(QStringLiteral("t"), QStringLiteral("after"));
    EXPECT_NE(AppLog::sink(), adHoc);
    drain(*AppLog::sink());
    EXPECT_EQ(sessionFiles().size(), 2); // the ad-hoc file stays

    // With the install identity loaded, the ad-hoc session is named after it.
    preferences.setString(QStringLiteral("tavolune_install_id"), kInstallId);
    // The lookup passed here finds nothing, so the id must come from the preferences entry set
    // just above.
    InstallIdentity identity(preferences, [](const QString &) { return std::nullopt; });
    QCoro::waitFor(identity.load());
    // Starts over as a fresh launch, this time with an install reader. The identity is loaded
    // beforehand so that the first record can already use it.
    AppLog::resetForTesting({&clock, [p = dir.path()] { return p; }, hostIdReaderOf(hosts), installReaderOf(identity)});
    AppLog::i(QStringLiteral("early"), QStringLiteral("too soon"));
    const auto named = parseLine(linesOf(*AppLog::sink()).front());
    EXPECT_EQ(text(named, "install_id"), kInstallId);
    EXPECT_EQ(text(named, "install_class"), QStringLiteral("real"));
    // With a known install, a missing account reads as the sentinel and no longer as "unknown".
    EXPECT_EQ(text(named, "account_id"), kSentinel);
}

namespace {

/// An observable stand-in for the account store: any change of its object name notifies.
struct AccountStoreDouble
{
    QObject store;
    std::optional<QString> userId;
    int notifications = 0;
    // The id is stored before the notification because the reader may run inside it. Qt emits
    // objectNameChanged only for a different name, so the counter makes each call notify, even
    // when the user id is the same as before.
    void signIn(std::optional<QString> id)
    {
        userId = std::move(id);
        store.setObjectName(QString::number(++notifications));
    }
    // The reader captures this, so the double has to stay in place for as long as AppLog may call
    // it.
    void bind()
    {
        AppLog::bindAccountSource(&store, &QObject::objectNameChanged, [this] { return userId; });
    }
};

} // namespace

TEST_F(AppLogTest, AnAccountChangeStartsANewFileThatNamesTheOldOne)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    AccountStoreDouble account;
    account.bind();
    // Gives the first session a record, so that it has a file to end.
    AppLog::i(QStringLiteral("t"), QStringLiteral("signed out"));
    auto first = AppLog::sink();

    account.signIn(QStringLiteral("user-1"));
    auto second = AppLog::sink();
    ASSERT_NE(first, second);
    EXPECT_EQ(second->header().accountId, QStringLiteral("user-1"));
    // A new account means a new session id, while the install id carries over.
    EXPECT_NE(second->header().sessionId, first->header().sessionId);
    EXPECT_EQ(second->header().installId, kInstallId);

    const QString line = QStringLiteral("[account-switch] %1 -> user-1").arg(kSentinel);
    // The old file closes with a line naming both accounts, and the new one opens with the same
    // line plus the old file's name, so the two can be joined in either direction.
    const auto ending = lastRecord(*first);
    EXPECT_EQ(text(ending, "tag"), QStringLiteral("account-switch"));
    EXPECT_EQ(text(ending, "level"), QStringLiteral("info"));
    EXPECT_EQ(text(ending, "summary"), line + QStringLiteral("; this session file ends here"));
    const auto opening = linesOf(*second);
    ASSERT_EQ(opening.size(), 2);
    EXPECT_EQ(text(parseLine(opening[1]), "summary"), line + QStringLiteral("; continues ") + first->fileName());

    // A notification without another user id, and a reader that throws, keep the file.
    account.signIn(QStringLiteral("user-1"));
    // The store did notify here; the sink stays because the user id read is the same.
    EXPECT_EQ(AppLog::sink(), second);
    // Binding again replaces the earlier reader: otherwise user-2 would be picked up below and a
    // new file started.
    AppLog::bindAccountSource(&account.store, &QObject::objectNameChanged,
                              []() -> std::optional<QString> { throw std::runtime_error("store not ready"); });
    account.signIn(QStringLiteral("user-2"));
    EXPECT_EQ(AppLog::sink(), second);
    EXPECT_EQ(console.lines().size(), 2); // one per reader call: the binding's own and the notification's
    EXPECT_TRUE(console.lines().front().startsWith(
        QStringLiteral("AppLog: the account source threw while reading the user id (store not ready)")));

    // Signing out goes back to the sentinel.
    account.bind();
    // The rebinding has already read user-2, so this goes from user-2 to signed out.
    account.signIn(std::nullopt);
    EXPECT_EQ(AppLog::sink()->header().accountId, kSentinel);
}

TEST_F(AppLogTest, ASessionWithoutRecordsLeavesNoFile)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    auto first = AppLog::sink();
    AccountStoreDouble account;
    // Set directly, without a notification, so that only the binding's own read can cause the
    // switch.
    account.userId = QStringLiteral("user-1");
    account.bind(); // the binding reads at once
    auto second = AppLog::sink();
    ASSERT_NE(first, second);
    const auto lines = linesOf(*second);
    ASSERT_EQ(lines.size(), 2);
    // The opening line names the first session's file even though that file was never created.
    EXPECT_EQ(text(parseLine(lines[1]), "summary"),
              QStringLiteral("[account-switch] %1 -> user-1; continues %2").arg(kSentinel, first->fileName()));
    EXPECT_EQ(sessionFiles(), QStringList{second->fileName()});
    // The empty session is not offered either, as there is no file behind it.
    EXPECT_EQ(AppLog::pendingSinks(), std::vector{second});
}

TEST_F(AppLogTest, PendingSinksOfferTheFourNewestRetiredFilesAndTheCurrentOne)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    AccountStoreDouble account;
    account.bind();
    std::vector<std::shared_ptr<AppLogSink>> sessions{AppLog::sink()};
    for (int change = 1; change <= 5; ++change) {
        // Without this the first session would have no record, leave no file and drop out of the
        // count; the later ones have their opening line anyway.
        AppLog::i(QStringLiteral("t"), QStringLiteral("record %1").arg(change));
        // Odd changes sign a user in and even ones sign out: user-1, none, user-3, none, user-5.
        // Neighbours always differ, so each change starts a session.
        account.signIn(change % 2 ? std::optional<QString>(QStringLiteral("user-%1").arg(change)) : std::nullopt);
        sessions.push_back(AppLog::sink());
    }
    // Six sessions exist, five retired and one current. Dropping the oldest leaves four retired
    // plus the current one, oldest first.
    const std::vector<std::shared_ptr<AppLogSink>> expected(sessions.begin() + 1, sessions.end());
    EXPECT_EQ(AppLog::pendingSinks(), expected);
    EXPECT_EQ(
        console
            .linesStartingWith(QStringLiteral("AppLog: 5 retired session files this launch — %1 stops being offered")
                                   .arg(sessions.front()->fileName()))
            .size(),
        1);
    for (const auto &sink : sessions)
        drain(*sink);
    EXPECT_TRUE(QFileInfo::exists(logDir() + u'/' + sessions.front()->fileName())); // still on disk
    // The limit concerns what is offered, not what is kept: the files of all six sessions remain.
    EXPECT_EQ(sessionFiles().size(), 6);
}

TEST_F(AppLogTest, ARecordFromAnotherThreadNeverFollowsTheEndOfItsSessionFile)
{
    // Rounds of a few account changes each, in a folder of their own, so that pruning keeps every file.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir roundDir;
        // Each round gets a fresh AppLog in its own folder, so counts and files from earlier
        // rounds cannot leak into this one.
        AppLog::resetForTesting({&clock, [p = roundDir.path()] { return p; }, hostIdReaderOf(hosts), {}});
        QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
        AccountStoreDouble account;
        account.bind();
        std::atomic<bool> switching = true;
        std::atomic<int> logged = 0;
        // Bounded so that no session file reaches its roll-over size: a rolled part would not be counted.
        constexpr int kMaxRecords = 4000;
        std::thread worker([&] {
            // The worker logs at least once and stops when the switching is over or at the cap,
            // whichever comes first.
            while ((switching.load() || logged.load() == 0) && logged.load() < kMaxRecords) {
                AppLog::i(QStringLiteral("worker"), QStringLiteral("from a worker thread"));
                ++logged;
            }
        });
        // Waits until the worker is really logging; otherwise the account changes could be over
        // before the two threads overlap.
        while (logged.load() == 0)
            std::this_thread::yield();
        std::vector<std::shared_ptr<AppLogSink>> sessions{AppLog::sink()};
        for (int change = 1; change <= 8; ++change) {
            AppLog::i(QStringLiteral("t"), QStringLiteral("before change %1").arg(change));
            account.signIn(QStringLiteral("user-%1").arg(change));
            sessions.push_back(AppLog::sink());
        }
        switching = false;
        // Joined before any file is read, so no record can arrive during the count and logged has
        // its final value.
        worker.join();

        int records = 0;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            const auto lines = linesOf(*sessions[i]);
            ASSERT_FALSE(lines.isEmpty());
            for (qsizetype l = 1; l < lines.size(); ++l) {
                if (text(parseLine(lines[l]), "tag") == u"worker")
                    ++records;
            }
            // Each session but the last must have the ending line as its very last line; a worker
            // record written after it would show up here.
            if (i + 1 < sessions.size()) {
                ASSERT_TRUE(
                    text(parseLine(lines.back()), "summary").endsWith(QStringLiteral("; this session file ends here")))
                    << "session " << i;
            }
        }
        // The worker counts after each logging call, so the total across the nine files must equal
        // the calls made: nothing lost, nothing written twice.
        ASSERT_EQ(records, logged.load()); // and none is lost
    }
}
