/*
 * Checks the session log from its time text and header row up to the sink that writes, rolls over
 * and prunes files in an app_log folder. The sink tests use temporary directories and a virtual
 * clock that starts at a fixed time, so expected lines can be compared byte for byte. After
 * append(), a test waits through drain(), liveSessionFile() or pruneOldSessions() before it looks
 * at what the sink has written. The helpers prepare files with chosen content and modification
 * times, which decide rollover and pruning.
 */
#include "log_test_support.h"

#include "kit/log/app_log_sink.h"
#include "kit/log/iso_time.h"
#include "support/virtual_clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono;

namespace {

// Has whole milliseconds and no microseconds, so it prints with three decimals. Tests add 456us to
// get six.
const WallTime kTs = sys_days{year{2026} / 12 / 15} + 7h + 3min + 13s + 123ms;

AppLogSessionHeader sampleHeader(const QString &accountId = QStringLiteral("a0000000-0000-0000-0000-000000000000"))
{
    // The values are positional and must follow the order of the header's fields. Only the account
    // varies, because it becomes part of the file name.
    return {QStringLiteral("5f0c6c1e-8a43-4c1d-9d1e-2b7e3f6a9c10"),
            QStringLiteral("0.14.1"),
            QStringLiteral("linux"),
            QStringLiteral("Debian 12"),
            QStringLiteral("a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d"),
            QStringLiteral("real"),
            accountId,
            QStringLiteral("host-id-indeterminate")};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void setModified(const QString &path, const QDateTime &when)
{
    // setFileTime() needs an open file. ReadWrite opens it without truncating, so what writeFile()
    // stored is kept.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

class AppLogSinkTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    VirtualClock clock{kTs};
    QString support() const { return dir.path(); }
    QString logDir() const { return dir.path() + QStringLiteral("/app_log"); }
    // Gives the sink the parent folder; the sink adds "app_log" itself. The path is copied into
    // the lambda, so the lookup does not refer back to the fixture.
    AppLogDirectoryLookup lookup() const
    {
        return [path = dir.path()] { return path; };
    }
};

} // namespace

TEST(AppLogTime, UtcTextCarriesMicrosecondsOnlyWhenNotZero)
{
    struct Case
    {
        const char *name;
        WallTime time;
        const char *text;
    };
    // Each time is formatted and then parsed back. The case before the epoch needs rounding down:
    // minus one microsecond is the last microsecond of the previous day, not a negative fraction
    // of 1970.
    const Case cases[] = {
        {"whole milliseconds", kTs, "2026-12-15T07:03:13.123Z"},
        {"microseconds", kTs + 456us, "2026-12-15T07:03:13.123456Z"},
        {"one microsecond", WallTime(sys_days{year{2026} / 1 / 2}) + 1us, "2026-01-02T00:00:00.000001Z"},
        {"epoch", WallTime{}, "1970-01-01T00:00:00.000Z"},
        {"before the epoch", WallTime{} - 1us, "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatIsoUtc(c.time).toStdString(), c.text);
        EXPECT_EQ(parseIsoTime(QString::fromLatin1(c.text)), c.time);
    }
}

TEST(AppLogTime, ParsesOffsetsAndRejectsNonsense)
{
    // 09:03 at an offset of two hours is 07:03 in UTC, the same instant as kTs.
    EXPECT_EQ(parseIsoTime(u"2026-12-15T09:03:13.123+02:00"), kTs);
    // A blank may stand in for the "T". The seventh decimal is cut off, not rounded, so .1234567
    // gives 123456 microseconds.
    EXPECT_EQ(parseIsoTime(u"2026-12-15 07:03:13.1234567Z"), kTs + 456us);
    // Month 13, 30 February and hour 25 have the right shape but are out of range. They must be
    // refused and not carried over into the next month or day.
    for (const char *bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-12-15T25:00:00Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseIsoTime(QString::fromLatin1(bad)).has_value());
    }
}

TEST(AppLogSessionHeader, JsonOrderTextFormAndAccountCopy)
{
    const auto header = sampleHeader();
    // Compared as text, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(encodeAppLogHeaderRow(header, kTs),
              R"({"session_id":"5f0c6c1e-8a43-4c1d-9d1e-2b7e3f6a9c10","app_version":"0.14.1","platform":"linux",)"
              R"("os_version":"Debian 12","install_id":"a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d","install_class":"real",)"
              R"("account_id":"a0000000-0000-0000-0000-000000000000","host_id":"host-id-indeterminate",)"
              R"("ts":"2026-12-15T07:03:13.123Z"})");
    EXPECT_EQ(header.toString().toStdString(),
              "AppLogSessionHeader(5f0c6c1e-8a43-4c1d-9d1e-2b7e3f6a9c10, 0.14.1, linux, Debian 12, "
              "install=a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d/real, account=a0000000-0000-0000-0000-000000000000, "
              "host=host-id-indeterminate)");

    // forAccount() replaces the account, host and session and keeps the install and platform
    // fields. The version comes from the running build, not from the copied header, which is why a
    // header with 0.13.0 is used here.
    auto old = header;
    old.appVersion = QStringLiteral("0.13.0");
    const auto next = old.forAccount(QStringLiteral("user-7"), QStringLiteral("host-9"), QStringLiteral("session-2"));
    auto expected = header;
    expected.accountId = QStringLiteral("user-7");
    expected.hostId = QStringLiteral("host-9");
    expected.sessionId = QStringLiteral("session-2");
    expected.appVersion = QStringLiteral(TAVOLUNE_APP_VERSION);
    EXPECT_EQ(next, expected);
}

TEST_F(AppLogSinkTest, FirstRecordCreatesTheFolderAndWritesHeaderThenRecordsByteForByte)
{
    AppLogSink sink(sampleHeader(), clock, kAppLogMaxFileBytes, lookup());
    EXPECT_FALSE(sink.hasReceivedRecord());
    EXPECT_FALSE(QCoro::waitFor(sink.liveSessionFile()).has_value());
    EXPECT_FALSE(QFileInfo::exists(logDir())); // asking for the live file creates nothing

    // The tab, the quotes and the backslash must be escaped in the JSON, while the accented letter
    // stays as plain UTF-8.
    sink.append(QStringLiteral("h1"), QStringLiteral("info"), QStringLiteral("caf\u00e9\t\"ok\"\\"),
                QStringLiteral("ws"));
    // Moving the clock between the two calls shows that a record carries the time of its append()
    // and not of the later write. The header takes the first record's time.
    clock.advance(456us);
    sink.append(QStringLiteral("h2"), QStringLiteral("error"), QStringLiteral("boom"), QStringLiteral("fatal"),
                QStringLiteral(R"({"kind":"zone_error","stack":""})"));
    EXPECT_TRUE(sink.hasReceivedRecord());
    drain(sink);

    // The name joins install id, account id and session id, in that order.
    EXPECT_EQ(sink.fileName().toStdString(),
              "a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d-a0000000-0000-0000-0000-000000000000-"
              "5f0c6c1e-8a43-4c1d-9d1e-2b7e3f6a9c10.jsonl");
    const auto live = QCoro::waitFor(sink.liveSessionFile());
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(*live, logDir() + u'/' + sink.fileName());
    // The first record has no detail, so that key is left out altogether. The second one's detail
    // is JSON stored as a string, not as a nested object, which is why its quotes are escaped.
    const QByteArray expected
        = QByteArray(encodeAppLogHeaderRow(sampleHeader(), kTs).c_str()) + '\n'
          + "{\"ts\":\"2026-12-15T07:03:13.123Z\",\"level\":\"info\",\"tag\":\"ws\",\"summary\":"
            "\"caf\xc3\xa9\\t\\\"ok\\\"\\\\\","
            "\"host_id\":\"h1\"}\n"
            "{\"ts\":\"2026-12-15T07:03:13.123456Z\",\"level\":\"error\",\"tag\":\"fatal\",\"summary\":\"boom\","
            "\"detail\":\"{\\\"kind\\\":\\\"zone_error\\\",\\\"stack\\\":\\\"\\\"}\",\"host_id\":\"h2\"}\n";
    EXPECT_EQ(readAll(*live).toStdString(), expected.toStdString());
}

TEST_F(AppLogSinkTest, RollsOverOnlyWhenTheLineWouldPassTheLimit)
{
    const QString summary = QStringLiteral("x");
    // The added byte is the newline that ends each line in the file.
    const qint64 lineBytes = static_cast<qint64>(
        encodeAppLogRecord({kTs, QStringLiteral("h"), QStringLiteral("info"), QStringLiteral("t"), summary, {}}).size()
        + 1);
    struct Case
    {
        const char *name;
        qint64 existing;
        bool rolls;
    };
    // In the first case the old content plus the line comes to exactly the limit, which still
    // fits. One more existing byte would make it limit + 1, so the file must roll first.
    const Case cases[] = {
        {"exactly at the limit stays", kAppLogMaxFileBytes - lineBytes, false},
        {"one byte past rolls", kAppLogMaxFileBytes - lineBytes + 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, since both use the same file names.
        QTemporaryDir caseDir;
        const QString folder = caseDir.path() + QStringLiteral("/app_log");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Built before the files exist because its file name and stem say where to put them. The
        // sink meets them at the first append().
        AppLogSink sink(sampleHeader(), clock, kAppLogMaxFileBytes, [p = caseDir.path()] { return p; });
        const QString live = folder + u'/' + sink.fileName();
        const QString part = folder + u'/' + sink.fileStem() + QStringLiteral(".1");
        const QByteArray previous(c.existing, 'p');
        writeFile(live, previous);
        writeFile(part, "an older generation\n");

        sink.append(QStringLiteral("h"), QStringLiteral("info"), summary, QStringLiteral("t"));
        drain(sink);

        const QByteArray record
            = QByteArray::fromStdString(encodeAppLogRecord(
                  {kTs, QStringLiteral("h"), QStringLiteral("info"), QStringLiteral("t"), summary, {}}))
              + '\n';
        if (c.rolls) {
            EXPECT_EQ(readAll(part), previous); // the older ".1" is replaced
            // The new live file starts with a header of its own, so it can be read without the
            // rolled part.
            EXPECT_EQ(readAll(live),
                      QByteArray::fromStdString(encodeAppLogHeaderRow(sampleHeader(), kTs)) + '\n' + record);
        } else {
            EXPECT_EQ(readAll(part), QByteArray("an older generation\n"));
            // Reaching the limit exactly also shows that no second header was written into a file
            // that already had content.
            EXPECT_EQ(QFileInfo(live).size(), kAppLogMaxFileBytes);
            EXPECT_TRUE(readAll(live).endsWith(record));
        }
    }
}

TEST_F(AppLogSinkTest, PruningKeepsTheOwnSessionAndTheNineNewest)
{
    ASSERT_TRUE(QDir().mkpath(logDir()));
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
    // Twelve sessions, s00 the oldest; every third one also has a rolled-over part.
    for (int i = 0; i < 12; ++i) {
        const QString stem = logDir() + QStringLiteral("/s%1").arg(i, 2, 10, QLatin1Char('0'));
        writeFile(stem + QStringLiteral(".jsonl"), "{}\n");
        // The sessions lie one minute apart, so their order by age is fixed by these times and not
        // by how fast the test runs.
        setModified(stem + QStringLiteral(".jsonl"), base.addSecs(i * 60));
        if (i % 3 == 0)
            writeFile(stem + QStringLiteral(".1"), "{}\n");
    }
    // None of these is a session: "orphan.1" has no matching .jsonl, and the others have a
    // different ending. They are made older than every session, so they survive because of their
    // names and not their age.
    const QStringList bystanders{QStringLiteral("orphan.1"), QStringLiteral("notes.txt"),
                                 QStringLiteral("s00.jsonl.bak")};
    for (const QString &name : bystanders) {
        writeFile(logDir() + u'/' + name, "keep me\n");
        setModified(logDir() + u'/' + name, base.addDays(-30));
    }

    AppLogSink sink(sampleHeader(), clock, kAppLogMaxFileBytes, lookup());
    QCoro::waitFor(sink.pruneOldSessions());

    QStringList left = QDir(logDir()).entryList(QDir::Files, QDir::Name);
    QStringList expected = bystanders;
    // The sink's own session takes one of ten places although it has no file yet. That leaves nine
    // for the others, s03 to s11. The parts s00.1 must go together with its session.
    for (int i = 3; i < 12; ++i) {
        expected << QStringLiteral("s%1.jsonl").arg(i, 2, 10, QLatin1Char('0'));
        if (i % 3 == 0)
            expected << QStringLiteral("s%1.1").arg(i, 2, 10, QLatin1Char('0'));
    }
    expected.sort();
    EXPECT_EQ(left, expected);

    // The own session counts once, file or not: a newer session pushes the oldest one out.
    sink.append(QStringLiteral("h"), QStringLiteral("info"), QStringLiteral("first"), QStringLiteral("t"));
    writeFile(logDir() + QStringLiteral("/s12.jsonl"), "{}\n");
    setModified(logDir() + QStringLiteral("/s12.jsonl"), base.addSecs(12 * 60));
    QCoro::waitFor(sink.pruneOldSessions());
    left = QDir(logDir()).entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(left.contains(QStringLiteral("s03.jsonl")));
    EXPECT_FALSE(left.contains(QStringLiteral("s03.1")));
    EXPECT_TRUE(left.contains(sink.fileName()));
    EXPECT_TRUE(left.contains(QStringLiteral("s04.jsonl")));
    EXPECT_TRUE(left.contains(QStringLiteral("s12.jsonl")));
}

TEST_F(AppLogSinkTest, PruningWithoutAFolderDoesNothing)
{
    AppLogSink sink(sampleHeader(), clock, kAppLogMaxFileBytes, lookup());
    ConsoleCapture console;
    QCoro::waitFor(sink.pruneOldSessions());
    // A missing folder is not an error: pruning must neither create it nor print anything.
    EXPECT_FALSE(QFileInfo::exists(logDir()));
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(AppLogSinkTest, AnUnwritableFolderDropsEachRecordWithOneConsoleLine)
{
    // The sink's parent path is a plain file, so no app_log folder can be created below it and
    // every write fails.
    writeFile(dir.filePath(QStringLiteral("blocker")), "a file where the folder should be");
    AppLogSink sink(sampleHeader(), clock, kAppLogMaxFileBytes,
                    [p = dir.filePath(QStringLiteral("blocker"))] { return p; });
    ConsoleCapture console;
    for (int i = 0; i < 3; ++i)
        sink.append(QStringLiteral("h"), QStringLiteral("info"), QStringLiteral("lost"), QStringLiteral("ws"));
    // Waiting for the pruning also gives the earlier appends time to finish. It must add no line
    // of its own, so the total stays at three, one for each lost record.
    QCoro::waitFor(sink.pruneOldSessions());
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("AppLogSink.append failed (tag=ws): ")).size(), 3);
    EXPECT_EQ(console.lines().size(), 3);
    EXPECT_FALSE(QCoro::waitFor(sink.liveSessionFile()).has_value());
}

TEST_F(AppLogSinkTest, AnAccountIdCannotMoveTheFileOutOfTheFolder)
{
    struct Case
    {
        const char *account;
        const char *stemPart;
    };
    // Slashes, backslashes, blanks and non-ASCII letters each become one underscore, while dots
    // stay. The ".." is then only a piece of a longer name between the install id and the session
    // id, not a path step.
    const Case cases[] = {
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", ".."},
        {"a/b\\c d", "a_b_c_d"},
        {"user\xc3\xa9", "user_"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account);
        AppLogSink sink(sampleHeader(QString::fromUtf8(c.account)), clock, kAppLogMaxFileBytes, lookup());
        EXPECT_EQ(sink.fileStem(),
                  QStringLiteral("a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d-%1-5f0c6c1e-8a43-4c1d-9d1e-2b7e3f6a9c10")
                      .arg(QString::fromUtf8(c.stemPart)));
        sink.append(QStringLiteral("h"), QStringLiteral("info"), QStringLiteral("s"), QStringLiteral("t"));
        const auto live = QCoro::waitFor(sink.liveSessionFile());
        ASSERT_TRUE(live.has_value());
        // Checks the real result as well as the name: the file's parent must be the log folder
        // itself.
        EXPECT_EQ(QFileInfo(*live).absolutePath(), QFileInfo(logDir()).absoluteFilePath());
        // The header still names the account as it is.
        EXPECT_TRUE(fileLines(*live).front().contains(QByteArray("\"account_id\":\"")
                                                      + QByteArray(c.account).replace("\\", "\\\\")));
    }
}
