#include "core/uninstall/app_state_target.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

TEST(AppStateTarget, ValidationInItsOrder)
{
    struct Case
    {
        std::string home, app, helper;
        std::optional<AppStateError> error;
    };
    using K = AppStateError::Kind;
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
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error(), *c.error);
        } else {
            EXPECT_TRUE(target);
        }
    }
}

TEST(AppStateTarget, ClearKeepsTheContainerOnlyForTheUsersDocuments)
{
    QTemporaryDir dir;
    const QString home = dir.path();
    const auto target = AppStateTarget::make(home.toStdString(), "com.tavolune.app", "com.tavolune.app.engine");
    ASSERT_TRUE(target);
    EXPECT_EQ(target.value().clear(), AppStateReport{}); // nothing there

    touch(home + "/.config/Tavolune/com.tavolune.app.conf");
    touch(home + "/.cache/com.tavolune.app.engine/a/b.bin");
    const QString k = home + "/.local/share/com.tavolune.app";
    touch(k + "/Documents/set.txt");
    touch(k + "/library.db");
    // A link to a folder of the user's files: the link goes, the files stay.
    touch(home + "/Music/song.flac");
    ASSERT_TRUE(QFile::link(home + "/Music", k + "/Documents/music"));
    ASSERT_TRUE(QFile::link(home + "/Music", k + "/linked"));

    const AppStateReport report = target.value().clear();
    EXPECT_EQ(report.removed, (std::vector<std::string>{
                                  ".config/Tavolune/com.tavolune.app.conf", ".cache/com.tavolune.app.engine",
                                  ".local/share/com.tavolune.app/library.db", ".local/share/com.tavolune.app/linked"}));
    EXPECT_EQ(report.kept, std::vector<std::string>{".local/share/com.tavolune.app/Documents/set.txt"});
    EXPECT_TRUE(report.failed.empty());
    EXPECT_TRUE(QFile::exists(k + "/Documents/set.txt"));
    EXPECT_TRUE(QFile::exists(home + "/Music/song.flac"));

    // Without user files the container goes whole; a link in Documents is not a user file.
    QFile::remove(k + "/Documents/set.txt");
    const AppStateReport second = target.value().clear();
    EXPECT_EQ(second.removed, std::vector<std::string>{".local/share/com.tavolune.app"});
    EXPECT_TRUE(second.kept.empty());
    EXPECT_FALSE(QFileInfo::exists(k));
    EXPECT_TRUE(QFile::exists(home + "/Music/song.flac"));
}
