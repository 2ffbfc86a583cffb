/*
 * Checks how log folders become a diagnostic zip, from the checksum and layout of the archive up
 * to the finished bundle. The fixture points the bundle service at a support folder and an output
 * folder below one temporary root, and a virtual clock supplies the time in the manifest and in
 * the file name. Tests lay out source files, await a build, then read the zip back or compare the
 * text of the failure. Since the name comes from the clock, a test that builds more than once
 * advances the clock in between.
 */
#include "client/account/await_task.h"
#include "kit/stored_zip.h"
#include "services/diagnostics/diagnostic_bundle_service.h"
#include "support/virtual_clock.h"
#include "zip_reading.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

namespace {

// Creates the parent folders first, as QFile does not. A failed ASSERT ends this helper only, and
// the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QStringList namesOf(const std::vector<ReadMember> &members)
{
    QStringList out;
    for (const ReadMember &m : members)
        out << m.name;
    return out;
}

// Gives the message of the exception that the task ends with, or an empty string if the build
// succeeds. An empty result therefore means that nothing was refused.
std::string failureOf(QCoro::Task<DiagnosticBundleResult> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

struct BundleTest : ::testing::Test
{
    BundleTest()
    {
        // The service asks these functions for its folders, which keeps the tests away from the
        // real support and output folders of the user.
        service.appSupportDirectoryFactory = [this] { return support(); };
        service.outputDirectoryFactory = [this] { return out(); };
    }
    QString support() const { return root.filePath(QStringLiteral("support")); }
    // The fixture does not create this folder; the service does so during a build, and one test
    // checks the permissions it gets.
    QString out() const { return root.filePath(QStringLiteral("tmp/tavolune-1000")); }
    // Puts one file into each of the two folders the client collects by itself. In the bundle
    // engine_event_log appears as app/ and app_log keeps its name. The first is required by
    // default, so tests about other sources call this to get past that check.
    void clientLogs()
    {
        writeFile(support() + QStringLiteral("/engine_event_log/host-a.jsonl"), "{\"e\":1}\n");
        writeFile(support() + QStringLiteral("/app_log/i-a-s.jsonl"), "{\"session_id\":\"s\"}\n");
    }
    // Hidden and System entries are listed as well, so a leftover dot file or dangling link would
    // show up. A folder that does not exist gives an empty list.
    QStringList outputFiles() const { return QDir(out()).entryList(QDir::Files | QDir::System | QDir::Hidden); }

    QTemporaryDir root;
    VirtualClock clock{WallTime(std::chrono::milliseconds(1'765'000'000'123))};
    // Declared after the clock, which its constructor takes.
    DiagnosticBundleService service{clock};
};

} // namespace

TEST(StoredZip, CrcMatchesZlibAndTheLayoutOpensInAStandardReader)
{
    // 70,000 bytes is more than a 16-bit length can hold. As 31 is odd, i * 31 + 7 runs through
    // all 256 byte values before it repeats.
    QByteArray big(70'000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + 7);
    const std::vector<StoredZipMember> members{
        {"empty", ""}, {"a/b.txt", "hello\n"}, {"a/ümlaut.log", "x"}, {"big.bin", big}};
    const auto zlibCrc = [](QByteArrayView b) {
        return std::uint32_t(::crc32(0, reinterpret_cast<const Bytef *>(b.data()), uInt(b.size())));
    };
    for (const StoredZipMember &m : members)
        EXPECT_EQ(crc32Of(m.data), zlibCrc(m.data));
    // Every length around the eight-byte step, and a CRC carried on from piece to piece at any cut.
    for (qsizetype length : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65}) {
        // Starting at byte 3 rather than 0 also covers data that does not begin at the start of
        // its buffer.
        const QByteArrayView head(big.constData() + 3, length);
        EXPECT_EQ(crc32Of(head), zlibCrc(head)) << length;
        // Passing the first CRC as the start value must give the CRC of both pieces as one. With
        // length 9, bytes 3 to 11 come first, then 12 to the end, and zlib runs over everything
        // from byte 3.
        EXPECT_EQ(crc32Of(big.mid(3 + length), crc32Of(head)), zlibCrc(QByteArrayView(big).sliced(3))) << length;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(writeStoredZip(file, members));
    // Closing writes out what QFile still buffers; the reader below opens the file by its path.
    file.close();
    const auto read = readStoredZipFile(path);
    ASSERT_EQ(read.size(), members.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Compared as UTF-8 bytes, which matters for the name with the umlaut.
        EXPECT_EQ(read[i].name.toUtf8(), members[i].name);
        EXPECT_EQ(read[i].data, members[i].data);
    }
    QString report;
    EXPECT_TRUE(unzipTestPasses(path, &report)) << report.toStdString();
}

// In a zip without ZIP64 the values 0xFFFF for a count and 0xFFFFFFFF for a size or offset are
// markers that point to a ZIP64 record, so real values must stay below them.
TEST(StoredZip, LayoutsThatNeedZip64AreRefusedBeforeAnyByteIsWritten)
{
    struct Case
    {
        const char *name;
        std::vector<StoredZipMemberSize> members;
        bool fits;
    };
    const std::uint64_t max32 = 0xFFFFFFFFu;
    // With a one-byte name a member costs 31 bytes of local header and 47 in the directory, and
    // the end record takes 22. The third case thus adds up to 0xFFFFFFFE bytes in all. In the last
    // one the second member starts 69 below the marker, but takes 31 + 200 bytes, which puts the
    // directory 162 past it.
    const Case cases[] = {
        {"65,534 members", std::vector<StoredZipMemberSize>(65'534, {1, 0}), true},
        {"65,535 members", std::vector<StoredZipMemberSize>(65'535, {1, 0}), false},
        {"a member one byte short of the marker", {{1, max32 - 1 - 31 - 47 - 22}}, true},
        {"a member of 0xFFFFFFFF bytes", {{1, max32}}, false},
        // Every size fits, but the second member's offset would be the marker.
        {"an offset at the marker", {{1, max32 - 31}, {1, 0}}, false},
        {"the directory offset past the marker", {{1, max32 - 100}, {1, 200}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool fits = true;
        try {
            checkStoredZipFits(c.members);
        } catch (const StoredZipTooLarge &e) {
            fits = false;
            EXPECT_STREQ(e.what(), "diagnostic bundle too large for a zip without ZIP64");
        }
        EXPECT_EQ(fits, c.fits);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // One member more than the format can count. The empty buffer afterwards shows that the check
    // runs before the first write, so no partial archive is left.
    const std::vector<StoredZipMember> tooMany(65'535, {"x", ""});
    EXPECT_THROW((void)writeStoredZip(buffer, tooMany), StoredZipTooLarge);
    EXPECT_TRUE(buffer.data().isEmpty());
}

TEST_F(BundleTest, SourceLayoutsGiveTheirManifestAndMembers)
{
    clientLogs();
    writeFile(root.filePath(QStringLiteral("host/one.log")), "one");
    writeFile(root.filePath(QStringLiteral("host/nested/two.log")), "two");
    writeFile(root.filePath(QStringLiteral("single/engine.log")), "abcdefghij");
    QDir().mkpath(root.filePath(QStringLiteral("emptyfolder")));
    const QString r = root.path();
    // The five sources cover a folder read with its subfolders, a single file, a missing path with
    // its reason, a path marked as not collected by the last flag, and an empty folder. The last
    // three add a line to the manifest but no member.
    const std::vector<LogSource> extra{
        {QStringLiteral("host"), r + QStringLiteral("/host")},
        {QStringLiteral("single"), r + QStringLiteral("/single/engine.log")},
        {QStringLiteral("gone"), r + QStringLiteral("/nothing"), false, std::nullopt, QStringLiteral("not there")},
        {QStringLiteral("hidden"), r + QStringLiteral("/x"), false, std::nullopt, QStringLiteral("sandboxed"), true},
        {QStringLiteral("empty"), r + QStringLiteral("/emptyfolder"), false, std::nullopt, QStringLiteral("quiet")},
    };
    const DiagnosticBundleResult result = awaitTask(service.build(extra));
    // The number is the clock's time in milliseconds, the same instant as the generated line of
    // the manifest.
    EXPECT_EQ(result.path, out() + QStringLiteral("/tavolune-diagnostics-1765000000123.zip"));
    QString report;
    EXPECT_TRUE(unzipTestPasses(result.path, &report)) << report.toStdString();

    const auto members = readStoredZipFile(result.path);
    // The manifest comes first, then the client's own two sources, then the extra ones in the
    // order given. Within a source the names are sorted, so nested/two.log precedes one.log.
    EXPECT_EQ(namesOf(members), QStringList({"MANIFEST.txt", "app/host-a.jsonl", "app_log/i-a-s.jsonl",
                                             "host/nested/two.log", "host/one.log", "single/engine.log"}));
    const QString s = support();
    EXPECT_EQ(QString::fromUtf8(members.at(0).data),
              QStringList({"Tavolune diagnostic bundle", "generated: 2025-12-06T05:46:40.123Z", "",
                           "sources:", "  - app: 1 file(s) from " + s + "/engine_event_log", "      app/host-a.jsonl",
                           "  - app_log: 1 file(s) from " + s + "/app_log", "      app_log/i-a-s.jsonl",
                           "  - host: 2 file(s) from " + r + "/host", "      host/nested/two.log", "      host/one.log",
                           "  - single: 1 file(s) from " + r + "/single/engine.log", "      single/engine.log",
                           "  - gone: MISSING (" + r + "/nothing): not there",
                           "  - hidden: UNCOLLECTED (" + r + "/x): sandboxed",
                           "  - empty: 0 file(s) from " + r + "/emptyfolder: quiet"})
                  .join(u'\n'));
    EXPECT_EQ(members.at(5).data, "abcdefghij");
}

TEST_F(BundleTest, CappedMembersKeepTheirTailBehindTheMarker)
{
    clientLogs();
    QByteArray body;
    for (int i = 0; i < 1000; ++i)
        body += QByteArray::number(i % 10);
    writeFile(root.filePath(QStringLiteral("h/big.log")), body);
    // The cap covers marker and tail together. The room for the marker is measured with the cap as
    // its number, before the kept count is known: if that marker took 60 bytes, 340 bytes of the
    // log would remain.
    const qsizetype markerFull = truncationMarkerFor(1000, 400).size();
    // The same 1,000-byte file under three caps: one that leaves room for a tail, one smaller than
    // the marker, and one equal to the file size, which cuts nothing.
    const std::vector<LogSource> extra{
        {QStringLiteral("tail"), root.filePath(QStringLiteral("h/big.log")), false, 400},
        {QStringLiteral("tiny"), root.filePath(QStringLiteral("h/big.log")), false, 10},
        {QStringLiteral("whole"), root.filePath(QStringLiteral("h/big.log")), false, 1000},
    };
    const auto members = readStoredZipFile(awaitTask(service.build(extra)).path);
    ASSERT_EQ(members.size(), 6u);
    const qsizetype kept = 400 - markerFull;
    // Members 0 to 2 are the manifest and the client's two logs, so the capped ones start at 3.
    // The marker in the file names the bytes really kept, not the cap.
    EXPECT_EQ(members[3].data, truncationMarkerFor(1000, kept) + body.right(kept));
    EXPECT_EQ(members[4].data, truncationMarkerFor(1000, 10)) << "a cap shorter than the marker keeps the marker alone";
    EXPECT_EQ(members[5].data, body);
    const QStringList manifest = QString::fromUtf8(members[0].data).split(u'\n');
    EXPECT_TRUE(
        manifest.contains(QStringLiteral("      tail/big.log (TRUNCATED: kept the last %1 of 1000 bytes)").arg(kept)));
    EXPECT_TRUE(manifest.contains(QStringLiteral("      tiny/big.log (TRUNCATED: header only, 1000 bytes)")));
    EXPECT_EQ(manifest.back(), QStringLiteral("      whole/big.log")) << "no line feed after the last line";
}

TEST_F(BundleTest, RefusedBuildsWriteNothing)
{
    struct Case
    {
        const char *name;
        QString file;     // under the host folder
        QString expected; // the message
    };
    const QString host = root.filePath(QStringLiteral("host"));
    // The file names here are C++ literals, so each double backslash is a single one on disk. The
    // messages show the member name after backslashes have become slashes, which is the form in
    // which the dot segments are found.
    const Case cases[] = {
        {"upper-case mp3 deep down", "a/b/Song.MP3",
         "audio-extension name not permitted in a diagnostic bundle: host/a/b/Song.MP3"},
        {"lrc", "x.lrc", "lyric file (.lrc) not permitted in a diagnostic bundle: host/x.lrc"},
        {"lyric json", "MyLyrics.json",
         "lyric-bearing text file not permitted in a diagnostic bundle: host/MyLyrics.json"},
        {"lyric srt", "lyric.srt", "lyric-bearing text file not permitted in a diagnostic bundle: host/lyric.srt"},
        // A backslash is a plain character in a file name here but a separator to many unzip tools.
        {"backslash climb", "a\\..\\..\\x", "unsafe member name in a diagnostic bundle: host/a/../../x"},
        {"dot-dot name", "..\\x", "unsafe member name in a diagnostic bundle: host/../x"},
        {"dot segment", "a\\.\\x", "unsafe member name in a diagnostic bundle: host/a/./x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clientLogs();
        // Removes the file of the case before, which would otherwise be refused again and hide the
        // current one.
        QDir(host).removeRecursively();
        writeFile(host + u'/' + c.file, "data");
        EXPECT_EQ(failureOf(service.build({{QStringLiteral("host"), host}})), c.expected.toStdString());
        EXPECT_TRUE(outputFiles().isEmpty());
    }
    // The lyric rule goes by the ending as well as the name: lyric.srt is refused above, while
    // this log file passes.
    QDir(host).removeRecursively();
    writeFile(host + QStringLiteral("/lyrics-sync.log"), "ok");
    EXPECT_NO_THROW(awaitTask(service.build({{QStringLiteral("host"), host}}, true, QStringLiteral("ok.zip"))))
        << "a lyric name ending in .log is allowed";
}

TEST_F(BundleTest, ARequiredEngineEventLogWithNothingInItHoldsBackOnlyABundleWithoutAnyFile)
{
    const QString folder = support() + QStringLiteral("/engine_event_log");
    EXPECT_EQ(failureOf(service.build({})),
              ("required log source \"app\" missing at " + folder + " — cannot build a meaningful diagnostic bundle")
                  .toStdString());
    // The folder now exists but is empty, which gives a different message from a missing folder.
    QDir().mkpath(folder);
    EXPECT_EQ(failureOf(service.build({})), ("required log source \"app\" at " + folder
                                             + " contains no files — refusing to ship an empty diagnostic bundle")
                                                .toStdString());
    EXPECT_TRUE(outputFiles().isEmpty());

    // A session in which the engine logged nothing notable still has the app's own log to send.
    writeFile(support() + QStringLiteral("/app_log/i-a-s.jsonl"), "{}\n");
    for (const bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "not required");
        // The zip name is made from the clock's milliseconds, so each of the four builds needs its
        // own instant to get its own name.
        clock.advance(std::chrono::milliseconds(1));
        // The end of the first round removes this folder, so the second has to create it again.
        QDir().mkpath(folder);
        const auto members = readStoredZipFile(awaitTask(service.build({}, required)).path);
        EXPECT_TRUE(QString::fromUtf8(members.at(0).data)
                        .contains("  - app: 0 file(s) from " + folder
                                  + ": the engine has not logged anything on this device yet\n"));
        EXPECT_EQ(namesOf(members), (QStringList{"MANIFEST.txt", "app_log/i-a-s.jsonl"}));
        QDir(folder).removeRecursively();
        clock.advance(std::chrono::milliseconds(1));
        const auto again = readStoredZipFile(awaitTask(service.build({}, required)).path);
        EXPECT_TRUE(QString::fromUtf8(again.at(0).data)
                        .contains("  - app: MISSING (" + folder
                                  + "): the engine has not logged anything on this device yet\n"));
    }
}

TEST_F(BundleTest, NoSourcesBeyondTheClientsOwnStillGiveAValidZip)
{
    // With false the engine event log is not required, so even a support folder that does not
    // exist leaves a bundle with just the manifest.
    const DiagnosticBundleResult result = awaitTask(service.build({}, false));
    const auto members = readStoredZipFile(result.path);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, QStringLiteral("MANIFEST.txt"));
    EXPECT_TRUE(unzipTestPasses(result.path));
}

TEST_F(BundleTest, TheBundleIsPrivateAndNeverWrittenThroughAPlantedName)
{
    clientLogs();
    const DiagnosticBundleResult result = awaitTask(service.build({}));
    struct stat st
    {};
    ASSERT_EQ(::stat(QFile::encodeName(out()).constData(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits along with the permissions, so none of them
    // may be set either. The folder is open to its owner alone, and so is the file below.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(result.path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Another user's process could plant a link where the next bundle goes.
    const QString target = root.filePath(QStringLiteral("victim.txt"));
    writeFile(target, "keep me");
    clock.advance(std::chrono::milliseconds(5));
    // The virtual clock stands still between this call and the build, so both arrive at the same
    // file name and the build meets the link.
    ASSERT_TRUE(QFile::link(target, out() + u'/' + service.newZipFileName()));
    EXPECT_FALSE(failureOf(service.build({})).empty());
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    // Opening the link for writing would have emptied or replaced the target, so unchanged
    // contents show that the build did not follow it.
    EXPECT_EQ(victim.readAll(), "keep me");

    // An output folder open to others is not used.
    ASSERT_EQ(::chmod(QFile::encodeName(out()).constData(), 0777), 0);
    // A new instant gives a name without a planted link, so the failure can only come from the
    // folder's permissions.
    clock.advance(std::chrono::milliseconds(5));
    EXPECT_NE(failureOf(service.build({})).find("not a private folder of this user"), std::string::npos);
}
