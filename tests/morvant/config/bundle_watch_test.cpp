/*
 * Checks when a seen bundle change is confirmed, which paths count as trash, and how a directory
 * handle behaves when its folder moves. A change seen in a single poll is not acted on; equal
 * polls in a row have to add up first. The last test joins the other two parts: a handle opened
 * before a move reports a path that the trash check then recognises.
 */
#include "core/config/bundle_watch.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(BundleConfirmation, ActsOnlyOnConsecutivePolls)
{
    using C = BundleChange;
    // One poll: what it saw, whether the package was complete, and what observe must return. An
    // empty `confirmed` means there is nothing to act on yet.
    struct Step
    {
        C change;
        bool packageComplete;
        std::optional<C> confirmed;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"removal at the third poll",
         {{C::removed(), false, {}}, {C::removed(), false, {}}, {C::removed(), false, C::removed()}}},
        {"a gap resets removal",
         {{C::removed(), false, {}},
          {C::removed(), false, {}},
          {C::unchanged(), false, {}},
          {C::removed(), false, {}}}},
        {"replacement at the second poll",
         {{C::replaced("2 (1)"), true, {}}, {C::replaced("2 (1)"), true, C::replaced("2 (1)")}}},
        {"a newer version restarts the count",
         {{C::replaced("2 (1)"), true, {}},
          {C::replaced("3 (1)"), true, {}},
          {C::replaced("3 (1)"), true, C::replaced("3 (1)")}}},
        {"an incomplete package waits",
         {{C::replaced("2 (1)"), false, {}},
          {C::replaced("2 (1)"), false, {}},
          {C::replaced("2 (1)"), true, C::replaced("2 (1)")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One object per case, since it carries the count between steps. In the incomplete case
        // the third poll confirms at once, so the two waiting polls still counted.
        BundleConfirmation confirmation;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(confirmation.observe(c.steps[i].change, c.steps[i].packageComplete), c.steps[i].confirmed);
        }
    }
}

TEST(TrashPath, FindsTrashFolders)
{
    for (const char *yes : {"/Users/x/.Trash/A.app/Contents/Library/LoginItems/B.app", "/Volumes/D/.Trashes/501/A.app",
                            "/home/x/.local/share/Trash/files/A.app", "/media/d/.Trash-1000/files/A.app"})
        EXPECT_TRUE(TrashPath::contains(yes)) << yes;
    // Near misses: Trash below share or .local alone does not count, and .Trashy merely shares a
    // prefix with .Trash.
    for (const char *no : {"/Users/x/Trash/A.app", "/home/x/share/Trash/A.app", "/home/x/.local/Trash/A.app",
                           "/home/x/.Trashy/A.app", "/home/x/Applications/A.app"})
        EXPECT_FALSE(TrashPath::contains(no)) << no;
}

TEST(DirectoryHandle, FollowsTheFolderWhenItMoves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("A.app/Contents")));
    const auto handle = DirectoryHandle::open(dir.filePath("A.app").toStdString());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->currentPath(), dir.filePath("A.app").toStdString());
    ASSERT_TRUE(QDir().mkpath(dir.filePath(".local/share/Trash/files")));
    // The rename stays inside one temporary folder, so the open handle still refers to the same
    // directory under its new path.
    ASSERT_TRUE(QDir().rename(dir.filePath("A.app"), dir.filePath(".local/share/Trash/files/A.app")));
    EXPECT_EQ(handle->currentPath(), dir.filePath(".local/share/Trash/files/A.app").toStdString());
    EXPECT_TRUE(TrashPath::contains(*handle->currentPath()));
    EXPECT_FALSE(DirectoryHandle::open(dir.filePath("nothing").toStdString()));
}
