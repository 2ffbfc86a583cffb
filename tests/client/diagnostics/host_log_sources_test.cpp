/*
 * Runs the host log discovery against made-up environments and temporary folders. An environment
 * map goes in, the resolver turns it into an ordered list of sources, and the last test carries
 * such a list through the bundle service into a zip that is read back. Selection depends on file
 * size and modification time, so the fixtures set both explicitly. Order is part of what is
 * checked, because the newest files take the budget first.
 */
#include "client/account/await_task.h"
#include "services/diagnostics/host_log_sources.h"
#include "support/virtual_clock.h"
#include "zip_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <utime.h>

namespace {

constexpr std::int64_t MiB = 1'048'576;

/// A file of `size` bytes whose modification time is `age` seconds in the past of a fixed moment.
void writeSized(const QString &path, std::int64_t size, int age, char fill = 'x')
{
    // Creates the parent folders, so a test can name a file in a folder that does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion here leaves only this helper; the calling test continues and then fails
    // on its own expectations.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(qsizetype(size), fill);
    // The last byte differs from the fill, so a test can tell the end of the file from a cut
    // somewhere in its middle. An empty file has no last byte to mark.
    if (size > 0)
        bytes[qsizetype(size - 1)] = 'Z';
    file.write(bytes);
    // The file is closed before its time is set, because a buffered write flushed afterwards would
    // move the modification time to now.
    file.close();
    // Access and modification time get the same value. A larger age means an older file: age 20
    // gives 1'699'999'980, which sorts behind age 10.
    const utimbuf times{1'700'000'000 - age, 1'700'000'000 - age};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Turns each source into one comparable line, with the temporary root written as "<r>" because its
// real name differs on every run. The order of the sources is kept.
QStringList describe(const std::vector<LogSource> &sources, const QString &root)
{
    QStringList out;
    for (const LogSource &s : sources) {
        QString line = s.label + u' ' + QString(s.path).replace(root, QStringLiteral("<r>"));
        if (s.byteCap)
            line += QStringLiteral(" cap=%1").arg(*s.byteCap);
        // The note is printed for uncollected sources only, so a note on a collected source would
        // not show up in a comparison.
        if (s.uncollected)
            line += QStringLiteral(" uncollected: ") + s.note.value_or(QString());
        out << line;
    }
    return out;
}

} // namespace

TEST(HostLogSources, TheRealHomeIsFoundOutsideASandboxContainer)
{
    struct Case
    {
        const char *name;
        EnvironmentMap environment;
        std::optional<QString> home;
    };
    // A missing and an empty HOME both give no home. A container path is cut only when Data is its
    // last component, with or without a trailing slash: "/Users/ada/Library/Containers/x/Data/"
    // becomes "/Users/ada", while ".../Data/y" stays whole.
    const Case cases[] = {
        {"no HOME", {}, std::nullopt},
        {"empty HOME", {{"HOME", ""}}, std::nullopt},
        {"plain", {{"HOME", "/home/ada"}}, QStringLiteral("/home/ada")},
        {"container", {{"HOME", "/Users/ada/Library/Containers/com.tavolune.app/Data"}}, QStringLiteral("/Users/ada")},
        {"container with slash", {{"HOME", "/Users/ada/Library/Containers/x/Data/"}}, QStringLiteral("/Users/ada")},
        {"deeper than a container",
         {{"HOME", "/Users/ada/Library/Containers/x/Data/y"}},
         QStringLiteral("/Users/ada/Library/Containers/x/Data/y")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(macUserHome(c.environment), c.home);
    }
    // The first candidate is built from HOME exactly as given, the second from the home outside
    // the container. Both are needed because a container's HOME hides the user's own folder.
    EXPECT_EQ(hostSessionDirCandidates({{"HOME", "/Users/ada/Library/Containers/x/Data"}}),
              QStringList({"/Users/ada/Library/Containers/x/Data/.local/state/tavolune/Session",
                           "/Users/ada/.local/share/Tavolune/Data/Session"}));
    // SESSION_DIR replaces the first candidate only; the one under the home stays as second
    // choice.
    EXPECT_EQ(hostSessionDirCandidates({{"HOME", "/h"}, {"SESSION_DIR", "/s"}}),
              QStringList({"/s", "/h/.local/share/Tavolune/Data/Session"}));
    EXPECT_TRUE(hostSessionDirCandidates({}).isEmpty());
}

TEST(HostLogSources, BudgetSelectionTakesTheNewestThenSmallFilesUpToAQuarter)
{
    struct Case
    {
        const char *name;
        std::vector<std::int64_t> sizes; // newest first
        QStringList chosen;
    };
    // The budget is 1000, so the extra allowance for small files is 250. In the last case 1000
    // uses up the budget, 200 fits the allowance, 60 would make it 260 and is skipped, and 50
    // brings it to exactly 250. In the third case 600 + 500 is too much, but 600 + 300 fits.
    const Case cases[] = {
        {"newest larger than the budget is cut, small ones follow", {1500, 10, 10}, {"f0 cap=1000", "f1", "f2"}},
        {"while the budget lasts, then a small one", {600, 400, 1}, {"f0", "f1", "f2"}},
        {"an older one that fits follows one skipped", {600, 500, 300}, {"f0", "f2"}},
        {"a quarter of small files", {1000, 200, 60, 50}, {"f0", "f1", "f3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SizedFile> files;
        // The position in the list is the only statement of age here: f0 is the newest.
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            files.push_back({QStringLiteral("f%1").arg(i), c.sizes[i]});
        const auto chosen = selectWithinBudget(files, 1000, QStringLiteral("host"));
        QStringList got;
        for (const LogSource &s : chosen)
            got << s.path + (s.byteCap ? QStringLiteral(" cap=%1").arg(*s.byteCap) : QString());
        EXPECT_EQ(got, c.chosen);
    }
}

TEST(HostLogSources, PlacesFromTheEnvironment)
{
    QTemporaryDir dir;
    const QString r = dir.path();
    const QString noteText = QStringLiteral("not found or not readable (the Mac app's sandbox may hide it)");
    QDir().mkpath(r + QStringLiteral("/emptylogs"));
    // This session folder has a history folder but no tap-events folder.
    QDir().mkpath(r + QStringLiteral("/session-without-taps/mashup-history"));
    writeSized(r + QStringLiteral("/session-without-taps/mashup-history/mashup-history-1.jsonl"), 10, 5);
    writeSized(r + QStringLiteral("/session-without-taps/mashup-history/notes.txt"), 10, 5);
    writeSized(r + QStringLiteral("/home/.local/share/Tavolune/Logs/a.log"), 10, 20);
    writeSized(r + QStringLiteral("/home/.local/share/Tavolune/Logs/b.log"), 10, 10);

    struct Case
    {
        const char *name;
        EnvironmentMap environment;
        QStringList sources;
    };
    // A missing log folder is reported as uncollected, while an existing empty one gives no line
    // at all. In the session case notes.txt is left out, and the absent tap-events folder still
    // gets a line without the uncollected mark.
    const Case cases[] = {
        {"no HOME and no log folder: no host line", {}, {}},
        {"a log folder that is missing",
         {{"TAVOLUNE_LOG_DIR", r + "/none"}},
         {"host <r>/none uncollected: " + noteText}},
        {"an empty log folder gives nothing", {{"TAVOLUNE_LOG_DIR", r + "/emptylogs"}}, {}},
        {"the home's logs, newest first",
         {{"HOME", r + "/home"}},
         {"host <r>/home/.local/share/Tavolune/Logs/b.log", "host <r>/home/.local/share/Tavolune/Logs/a.log"}},
        {"a session folder without tap events sets that folder aside",
         {{"SESSION_DIR", r + "/session-without-taps"}},
         {"host_session <r>/session-without-taps/mashup-history/mashup-history-1.jsonl",
          "host_session <r>/session-without-taps/tap-events"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(resolveHostLogSources(c.environment), r), c.sources);
    }
}

TEST(HostLogSources, InstallerFilesShareOneBudget)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Install Root"));
    // The three files have the same age, so age does not decide which comes first. Together they
    // exceed what the installer files may take.
    writeSized(root + QStringLiteral("/backend/.install-incomplete"), 5 * MiB, 0);
    writeSized(root + QStringLiteral("/backend/.host-unhealthy"), 5 * MiB, 0);
    writeSized(root + QStringLiteral("/backend/.no-audio"), 10, 0);
    const auto sources = resolveHostLogSources({{"TAVOLUNE_INSTALL_ROOT", root}});
    // Every run of characters outside a-z and 0-9 becomes one hyphen, and mid(1) drops the one
    // made from the leading slash: "/tmp/q/Install Root" gives "tmp-q-install-root".
    const QString slug = QStringLiteral("installer/")
                         + QString(root).toLower().replace(QRegularExpression("[^a-z0-9]+"), "-").mid(1);
    // The first file goes in whole with 5 MiB and the second is capped at 3 MiB, which uses up 8
    // MiB. Nothing is left for the third, even though it has only 10 bytes.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].label, slug);
    EXPECT_FALSE(sources[0].byteCap);
    EXPECT_EQ(sources[1].path, root + QStringLiteral("/backend/.host-unhealthy"));
    EXPECT_EQ(sources[1].byteCap, 3 * MiB);
}

TEST(HostLogSources, ABigNewestHostLogGoesInAsItsTailWithSmallOnesAfterIt)
{
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    writeSized(logs + QStringLiteral("/newest.log"), 20 * MiB, 0, 'n');
    writeSized(logs + QStringLiteral("/mid.log"), 300'000, 10);
    // Ages rise with the index, so small-00 is the newest of the small files and is considered
    // first.
    for (int i = 0; i < 12; ++i)
        writeSized(logs + QStringLiteral("/small-%1.log").arg(i, 2, 10, QChar(u'0')), 250'000, 20 + i);

    const auto sources = resolveHostLogSources({{"TAVOLUNE_LOG_DIR", logs}});
    VirtualClock clock;
    DiagnosticBundleService service(clock);
    // Both folders lie inside the temporary directory, so the bundle neither reads nor writes the
    // user's own data.
    service.appSupportDirectoryFactory = [&] { return dir.filePath(QStringLiteral("support")); };
    service.outputDirectoryFactory = [&] { return dir.filePath(QStringLiteral("out")); };
    const QString path = awaitTask(service.build(sources, false)).path;
    const auto members = readStoredZipFile(path);

    const std::int64_t size = 20 * MiB;
    // The marker is paid for out of the budget: the tail is shortened by its length, so that
    // marker and tail together stay within the cap.
    const std::int64_t kept = kHostLogBudgetBytes - truncationMarkerFor(size, kHostLogBudgetBytes).size();
    // The host files start at index 1, behind the bundle's first member.
    ASSERT_GE(members.size(), 2u);
    EXPECT_EQ(members[1].name, QStringLiteral("host/newest.log"));
    EXPECT_TRUE(members[1].data.startsWith(truncationMarkerFor(size, kept)));
    EXPECT_EQ(members[1].data.size(), truncationMarkerFor(size, kept).size() + kept);
    // Ending in the fill and the final 'Z' proves that the end of the log was kept and its
    // beginning dropped.
    EXPECT_TRUE(members[1].data.endsWith(QByteArray(1000, 'n') + 'Z'));
    // mid.log is over 256 KiB; ten small ones fill the quarter (2,621,440 bytes), the eleventh does not fit.
    QStringList rest;
    for (std::size_t i = 2; i < members.size(); ++i)
        rest << members[i].name;
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("host/small-%1.log").arg(i, 2, 10, QChar(u'0'));
    // Comparing the whole list also proves that mid.log and the last two small files are absent.
    EXPECT_EQ(rest, expected);
    EXPECT_TRUE(unzipTestPasses(path));
}
