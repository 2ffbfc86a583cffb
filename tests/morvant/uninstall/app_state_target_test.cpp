/*
 * Runs the code that clears a client's leftover files against real files in temporary folders.
 * AppStateTarget::make checks a home, two ids and optional data and config folders, and gives
 * either a target or an AppStateError. clear() on that target deletes and answers an
 * AppStateReport, whose removed, kept and failed lists are compared with the disk. The tests walk
 * tables of cases, and a case that writes files gets its own QTemporaryDir, so nothing carries
 * over to the next.
 */
#include "core/uninstall/app_state_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, because opening a file for writing creates the file but not its
// folders. A failed ASSERT here leaves only this helper; the calling test goes on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

// Rows with two faults fix the order of the checks: "home/ana" with "bad_id" must report the home,
// and ".app" with "-helper" must report the app id, not the helper's.
TEST(AppStateTarget, ValidationInItsOrder)
{
    struct Case
    {
        std::string home, app, helper;
        // No value means that make must succeed. Otherwise the second member is the refused
        // argument exactly as it was passed in.
        std::optional<AppStateError> error;
    };
    using K = AppStateError::Kind;
    // "/" is absolute and still refused as a home. Two equal ids are refused as well, even when
    // each would pass alone, as "com.x" does beside "com_y".
    const Case cases[] = {
        {"/home/ana", "com.tavolune.app", "com.tavolune.app.engine", std::nullopt},
        {"/", "com.tavolune.app", "com.tavolune.app.engine", AppStateError{K::BadHome, "/"}},
        {"home/ana", "bad_id", "com.tavolune.app.engine", AppStateError{K::BadHome, "home/ana"}},
        {"/home/ana", ".app", "-helper", AppStateError{K::BadBundleId, ".app"}},
        {"/home/ana", "", "com.x", AppStateError{K::BadBundleId, ""}},
        {"/home/ana", "a/b", "com.x", AppStateError{K::BadBundleId, "a/b"}},
        {"/home/ana", "com.x", "com_y", AppStateError{K::BadBundleId, "com_y"}},
        {"/home/ana", "com.x", "com.x", AppStateError{K::BadBundleId, "com.x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.home + " " + c.app + " " + c.helper);
        const auto target = AppStateTarget::make(c.home, c.app, c.helper);
        if (c.error) {
            // Stops here on an unexpected success, so that error() is not read from a result that
            // holds a target.
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error(), *c.error);
        } else {
            EXPECT_TRUE(target);
        }
    }
}

// Any file of the user's in the client's data folder keeps it (and is listed as kept); the client's
// own entries and its settings and caches go in every case.
TEST(AppStateTarget, ClearKeepsTheContainerWhileItHoldsAnyFileOfTheUsers)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> userFiles; ///< below the container
        bool dataHomeOutsideHome = false;
    };
    const Case cases[] = {
        {"a file of the user's at the top", {"my-setlist.txt"}},
        {"a folder of the user's at the top and a file under Documents", {"Documents/a/set.txt", "sets"}},
        {"none", {}},
        {"a file of the user's, the data home outside the home", {"my-setlist.txt"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString dataHome = c.dataHomeOutsideHome ? dir.filePath(QStringLiteral("data"))
                                                       : home + QStringLiteral("/.local/share");
        // Made before any file exists and cleared twice, so clear() has to look at the disk on
        // each call. With the data home in its usual place no folder is passed, and the target
        // must find .local/share by itself.
        const auto target = AppStateTarget::make(home.toStdString(), "com.tavolune.app", "com.tavolune.app.engine",
                                                 c.dataHomeOutsideHome ? dataHome.toStdString() : std::string());
        ASSERT_TRUE(target);
        EXPECT_EQ(target.value().clear(), AppStateReport{}); // nothing there

        // Settings exist only for the app id and a cache only for the helper's. Their missing
        // counterparts must not turn up in the report.
        touch(home + "/.config/Tavolune/com.tavolune.app.conf");
        touch(home + "/.cache/com.tavolune.app.engine/a/b.bin");
        const QString k = dataHome + "/com.tavolune.app";
        for (const char *own : {"app_log/2026-12-17.jsonl", "engine_event_log/events.jsonl", "DemoCollections/x/y"})
            touch(k + "/" + own);
        // Documents is there in each case. In the case "none" it holds just a link, so it must
        // neither keep the container nor be listed.
        QDir().mkpath(k + "/Documents");
        // "sets" stands for a folder: the file made is sets/set.txt, yet the report must name
        // "sets". Below Documents the file itself is named, as Documents/a/set.txt.
        for (const std::string &file : c.userFiles)
            touch(k + "/" + QString::fromStdString(file) + (file == "sets" ? "/set.txt" : ""));
        // Links to the user's music, in Documents and at the top: neither a user file nor followed.
        touch(home + "/Music/song.flac");
        ASSERT_TRUE(QFile::link(home + "/Music", k + "/Documents/music"));
        ASSERT_TRUE(QFile::link(home + "/Music", k + "/linked"));

        // The report gives paths in the home relative to it, without a leading "~/", and paths
        // outside it in full.
        const std::string shown = c.dataHomeOutsideHome ? k.toStdString() : ".local/share/com.tavolune.app";
        // The vectors are compared element by element, so the order counts: settings, caches, then
        // the client's own entries. Each entry is named once, whatever lies below it.
        std::vector<std::string> removed = {".config/Tavolune/com.tavolune.app.conf", ".cache/com.tavolune.app.engine",
                                            shown + "/app_log", shown + "/engine_event_log",
                                            shown + "/DemoCollections"};
        std::vector<std::string> kept;
        for (const std::string &file : c.userFiles)
            kept.push_back(shown + "/" + file);
        // The container is reported as removed only when nothing in it was kept, and then last,
        // after its contents.
        if (kept.empty())
            removed.push_back(shown);

        const AppStateReport report = target.value().clear();
        EXPECT_EQ(report.removed, removed);
        EXPECT_EQ(report.kept, kept);
        EXPECT_TRUE(report.failed.empty());
        EXPECT_EQ(QFileInfo::exists(k), !kept.empty());
        for (const std::string &file : c.userFiles)
            EXPECT_TRUE(QFileInfo::exists(k + "/" + QString::fromStdString(file))) << file;
        EXPECT_FALSE(QFileInfo::exists(k + "/app_log"));
        // Clearing may delete the links but not what they lead to. With "none" the whole container
        // goes, both links included, and the song must still be there.
        EXPECT_TRUE(QFile::exists(home + "/Music/song.flac"));
    }
}

// The settings files go from where the client's settings library wrote them: below XDG_CONFIG_HOME
// when that names a folder by its absolute path, else below .config in the home.
TEST(AppStateTarget, ClearRemovesTheSettingsFilesWhereTheyWereWritten)
{
    struct Case
    {
        const char *name;
        const char *xdgConfigHome; ///< below the test's folder when it starts with "/"; nullptr: unset
        const char *written;       ///< below the test's folder
        // Chooses the expected spelling: "~/" and the path below the home, or the full path.
        bool shownUnderHome;
    };
    const Case cases[] = {
        {"unset", nullptr, "home/.config", true},
        {"outside the home", "/config", "config", false},
        {"another folder in the home, with a trailing slash", "/home/settings/", "home/settings", true},
        {"relative: ignored", "config", "home/.config", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        std::string xdgConfigHome;
        // A leading "/" marks a path to hang below the temporary folder, so "/config" becomes an
        // absolute path there. "config" is passed on as it stands, which makes it the relative
        // value that must be ignored.
        if (c.xdgConfigHome)
            xdgConfigHome = c.xdgConfigHome[0] == '/' ? dir.path().toStdString() + c.xdgConfigHome : c.xdgConfigHome;
        const auto target = AppStateTarget::make(home.toStdString(), "com.tavolune.app", "com.tavolune.app.engine",
                                                 {}, xdgConfigHome);
        ASSERT_TRUE(target);
        const QString folder = dir.filePath(QString::fromLatin1(c.written)) + QStringLiteral("/Tavolune/");
        touch(folder + QStringLiteral("com.tavolune.app.conf"));
        touch(folder + QStringLiteral("com.tavolune.app.engine.conf"));

        const AppStateReport report = target.value().clear();
        // relativeFilePath drops the trailing slash of `folder`, so it is added again:
        // home/settings/Tavolune/ becomes "~/settings/Tavolune/". The full path still has its own
        // slash.
        const std::string shownFolder =
            c.shownUnderHome ? "~/" + QDir(home).relativeFilePath(folder).toStdString() + "/" : folder.toStdString();
        // An ASSERT, since the next lines index both entries. It also shows that the emptied
        // folder is not reported as a third one.
        ASSERT_EQ(report.removed.size(), 2u);
        // shown() puts "~/" before an entry relative to the home and leaves an absolute one alone.
        // The app's file comes before the helper's.
        EXPECT_EQ(AppStateTarget::shown(report.removed[0]), shownFolder + "com.tavolune.app.conf");
        EXPECT_EQ(AppStateTarget::shown(report.removed[1]), shownFolder + "com.tavolune.app.engine.conf");
        EXPECT_TRUE(report.failed.empty());
        EXPECT_TRUE(QDir(folder).isEmpty());
    }
}
