// Edits a user makes in the assembled program, shown back by the program once the engine made them:
// a main song switched on the roll's up-next row, and playlists created and renamed in the Library.
#include "product_rig.h"

#include "standin_library.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/roll/piano_roll.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

constexpr const char *kLetter = "distant-letter-7a1de3f6cac4";
constexpr const char *kFrontier = "distant-frontier-a94d307f5358";

/// Whether a node below `node` (itself included) shows the song `clipId`.
bool shows(const RollNode &node, const std::string &clipId)
{
    if (node.clipId == clipId)
        return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const RollNode &child) { return shows(child, clipId); });
}

class ProductEdits : public ProductTest
{
protected:
    void launchOn(const char *tab)
    {
        rig.asReturningGuest();
        rig.withNoCrashReports();
        rig.launch();
        ASSERT_TRUE(rig.waitForShell());
        ASSERT_TRUE(waitUntil([&] { return rig.stores().mixStore->wsStatus() == LinkStatus::Connected; },
                              ProductRig::kLimitMs));
        QWidget *button = rig.shown(QString::fromLatin1(tab));
        ASSERT_NE(button, nullptr) << tab;
        press(button);
    }

    /// A click as a user makes it (a tip showing is closed first).
    static void press(QWidget *control, std::optional<QPoint> at = std::nullopt)
    {
        (void)ProductRig::clickAt(control, at);
    }

    /// The main song the mix plays in its first section, as the program's mix store has it.
    [[nodiscard]] std::string firstMainSong() const
    {
        const MixSegments &segments = rig.stores().mixStore->segments();
        return segments && !segments->empty() ? segments->front()->instrumentalClipId : std::string();
    }

    /// The visible widget named `key` in any of the program's windows (a dialog is a window of its
    /// own), once there is one; null after the limit.
    template<class T>
    [[nodiscard]] static T *inAnyWindow(const QString &key)
    {
        T *found = nullptr;
        waitUntil(
            [&] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    for (T *w : top->findChildren<T *>(key))
                        if (w->isVisible())
                            found = w;
                return found != nullptr;
            },
            ProductRig::kLimitMs);
        return found;
    }

    /// Types `name` into the dialog's field and confirms it.
    void answerDialog(const QString &field, const QString &confirm, const QString &name)
    {
        auto *edit = inAnyWindow<QLineEdit>(field);
        ASSERT_NE(edit, nullptr) << field.toStdString();
        runInEventLoop([edit, name] {
            edit->selectAll();
            QTest::keyClicks(edit, name);
        });
        press(inAnyWindow<QWidget>(confirm));
    }
};

} // namespace

TEST_F(ProductEdits, AMainSongSwitchedOnTheUpNextRowPlaysThereAndItsUndoSwitchesBack)
{
    ASSERT_NO_FATAL_FAILURE(launchOn("nav-tab-mix"));
    auto *roll = rig.shown<PianoRoll>(QStringLiteral("piano_roll"));
    ASSERT_NE(roll, nullptr);
    // The first section's first up-next tile offers the song after the one it plays.
    const QString tile = QStringLiteral("sm:0:0@0.0");
    ASSERT_TRUE(waitUntil([&] { return roll->find(tile) && shows(*roll->find(tile), kFrontier); },
                          ProductRig::kLimitMs));
    ASSERT_EQ(firstMainSong(), kLetter);

    QRectF at;
    ASSERT_TRUE(roll->find(tile, &at));
    press(roll, at.center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return firstMainSong() == kFrontier; }, ProductRig::kLimitMs))
        << "the engine's mix view never named the switched song";
    EXPECT_EQ(rig.engine.receivedFrames("switch_to_secondary_main").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return roll->find(tile) && shows(*roll->find(tile), kLetter); }, ProductRig::kLimitMs))
        << "the up-next row does not offer the song that played before";

    // The bar's Undo finds the old song up next and switches back to it.
    auto *bar = rig.shown<MessageBar>(QStringLiteral("secondary_main_switch_snackbar"));
    ASSERT_NE(bar, nullptr);
    auto *undo = bar->findChild<QAbstractButton *>();
    ASSERT_NE(undo, nullptr);
    press(undo);
    ASSERT_TRUE(waitUntil([&] { return firstMainSong() == kLetter; }, ProductRig::kLimitMs));
    EXPECT_TRUE(waitUntil([&] { return roll->find(tile) && shows(*roll->find(tile), kFrontier); },
                          ProductRig::kLimitMs));
    EXPECT_EQ(rig.engine.receivedFrames("switch_to_secondary_main").size(), 2u);
}

TEST_F(ProductEdits, APlaylistCreatedAndRenamedInTheLibraryShowsInItsRail)
{
    // The engine as the run starts it: its generated library with its playlists.
    standin::installLibraryAnswers(rig.engine, std::make_shared<standin::StandinLibrary>(500));
    ASSERT_NO_FATAL_FAILURE(launchOn("nav-tab-library"));
    ASSERT_NE(rig.shown(QStringLiteral("library_curation_playlist_row_Late Night")), nullptr)
        << "the rail does not list the engine's playlists";
    ASSERT_TRUE(waitUntil([&] { return rig.stores().playlists->clipCounts().contains(QStringLiteral("Late Night")); },
                          ProductRig::kLimitMs));

    press(rig.shown(QStringLiteral("playlist_create_button")));
    ASSERT_NO_FATAL_FAILURE(answerDialog(QStringLiteral("playlist_create_name_field"),
                                         QStringLiteral("playlist_create_confirm"), QStringLiteral("Night Drive")));
    ASSERT_NE(rig.shown(QStringLiteral("library_curation_playlist_row_Night Drive")), nullptr)
        << "the created playlist is not in the rail";

    // The rail is built again once the counts come in; the user presses what is then on screen.
    ASSERT_TRUE(waitUntil([&] { return rig.stores().playlists->clipCounts().contains(QStringLiteral("Night Drive")); },
                          ProductRig::kLimitMs));
    press(rig.shown(QStringLiteral("playlist_rename_Night Drive")));
    ASSERT_NO_FATAL_FAILURE(answerDialog(QStringLiteral("playlist_rename_field"),
                                         QStringLiteral("playlist_rename_confirm"), QStringLiteral("Dawn Drive")));
    ASSERT_NE(rig.shown(QStringLiteral("library_curation_playlist_row_Dawn Drive")), nullptr);
    EXPECT_TRUE(waitUntil([&] {
        return rig.window->findChildren<QWidget *>(QStringLiteral("library_curation_playlist_row_Night Drive")).isEmpty();
    }));
}
