// The Library tab of the assembled program: a mix of the whole library starts from there while no
// playlist is open.
#include "product_rig.h"

#include "standin_library.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/library_curation_page.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Clicks through the Library tab and checks what it shows against both the widgets and the library
// the engine answers from. Most tests go through openLibrary, which installs the fixture's own
// library before the program starts; the first one launches on the rig's own answers instead.
// Because the test and the engine share one library object, a test can tell a change the engine
// made from one that only the list shows.
class ProductLibraryTab : public ProductTest
{
protected:
    /// The Library tab over an engine whose library has playlists with and without a space in their
    /// names, and both lanes chosen (main songs and vocals).
    void openLibrary()
    {
        // Installed before the launch, so the first lists the program asks for already come from
        // this library.
        standin::installLibraryAnswers(rig.engine, library);
        rig.asReturningGuest();
        rig.withNoCrashReports();
        rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
        ASSERT_TRUE(rig.launchIntoShell());
        ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-library")));
    }

    /// The Library tab's song list once it shows rows.
    [[nodiscard]] BrowseListView *songList() const
    {
        BrowseListView *list = nullptr;
        waitUntil(
            [&] {
                auto *page = rig.window->findChild<LibraryCurationPage *>();
                list = page && page->librarySurface() ? page->librarySurface()->listView() : nullptr;
                // More than three rows, because the test that hides a song takes row 3, the fourth
                // one. The page or its surface may not exist yet, in which case the list stays
                // null and the wait goes on.
                return list && list->isVisible() && list->browseModel()->rowCount() > 3;
            },
            ProductRig::kLimitMs);
        return list;
    }

    // Shared with the engine's answers, so a song's hidden flag read here is the one the program's
    // request changed.
    std::shared_ptr<standin::StandinLibrary> library = std::make_shared<standin::StandinLibrary>();
};

TEST_F(ProductLibraryTab, OffersMixMyMusicAndTheOpeningSongWhileNoPlaylistIsOpen)
{
    rig.asReturningGuest();
    rig.withNoCrashReports();
    rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
    ASSERT_TRUE(rig.launchIntoShell());
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-library")));

    auto *mix = rig.shown<QPushButton>(QStringLiteral("library_mix_my_music"));
    ASSERT_NE(mix, nullptr) << "no \"Mix my music\" on the Library tab";
    // Only part of the text is compared, so the button may show more around these words.
    EXPECT_TRUE(mix->text().contains(QStringLiteral("Mix my music"))) << mix->text().toStdString();
    auto *chip = rig.shown<QPushButton>(QStringLiteral("start_with_chip"));
    ASSERT_NE(chip, nullptr) << "no opening-song chip beside it";
    EXPECT_TRUE(chip->text().contains(QStringLiteral("Opening song: Auto"))) << chip->text().toStdString();

    // An open playlist has its own mix; back on the whole library, the controls are there again.
    ProductRig::clickAt(rig.shown(QStringLiteral("library_curation_playlist_open_Road")));
    // The playlist must be open before the button is expected to go; the check after it would
    // otherwise race the click.
    ASSERT_NE(rig.shown(QStringLiteral("open_playlist_Road")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("library_mix_my_music")) == nullptr; },
                          ProductRig::kLimitMs))
        << "\"Mix my music\" stays over an open playlist";
    ProductRig::clickAt(rig.shown(QStringLiteral("open_playlist_back")));
    EXPECT_NE(rig.shown(QStringLiteral("library_mix_my_music")), nullptr);
    EXPECT_NE(rig.shown(QStringLiteral("start_with_chip")), nullptr);
}

TEST_F(ProductLibraryTab, EveryPlaylistRowIsOutlinedWhateverItsName)
{
    openLibrary();
    // The name becomes part of the row's object name, so two of these put a space into it and one
    // does not.
    for (const char *name : {"Road", "Late Night", "House Picks"}) {
        SCOPED_TRACE(name);
        QWidget *row = rig.shown(QStringLiteral("library_curation_playlist_row_") + QString::fromUtf8(name));
        ASSERT_NE(row, nullptr);
        WidgetHarness::flush();
        // The left edge, half way down, against the inside of the row just beside it.
        const QImage drawn = row->grab().toImage();
        const int middle = drawn.height() / 2;
        EXPECT_NE(drawn.pixel(0, middle), drawn.pixel(4, middle)) << "no outline";
    }
}

TEST_F(ProductLibraryTab, TheMixSourceShowsBothLanesAndItsHelpWhole)
{
    openLibrary();
    for (const char *key : {"mix-source-slot-main", "mix-source-slot-vocals", "mix-source-details"}) {
        SCOPED_TRACE(key);
        QWidget *control = rig.shown(QString::fromLatin1(key));
        ASSERT_NE(control, nullptr);
        WidgetHarness::flush();
        QWidget *card = control->parentWidget();
        // A child is clipped to its parent, so a control is whole only if its full rectangle,
        // mapped into the card, lies within the card's own.
        EXPECT_TRUE(card->rect().contains(QRect(control->mapTo(card, QPoint()), control->size())))
            << "cut off by the card's bottom edge";
    }
    // The vocals' slot takes a click where it lies, and opens the vocals' source picker.
    ProductRig::clickAt(rig.shown(QStringLiteral("mix-source-slot-vocals")));
    auto *title = rig.shown<QLabel>(QStringLiteral("mix-source-picker-title"));
    ASSERT_NE(title, nullptr) << "the click opened no picker";
    EXPECT_EQ(title->text(), QStringLiteral("Choose a source for vocals"));
}

TEST_F(ProductLibraryTab, AHiddenSongLeavesTheListAndUndoBringsItBack)
{
    openLibrary();
    BrowseListView *list = songList();
    ASSERT_NE(list, nullptr) << "no song list with rows";
    // Kept by id, because the row numbers shift once the song leaves the list.
    const QString id = list->browseModel()->rowAt(3).clipId;
    // Had the song been hidden from the start, the wait for the hide below would be met without
    // any click.
    ASSERT_FALSE(library->song(id.toStdString())->hidden);
    const auto eye = list->revealPart(id, QStringLiteral("library_clip_hide_") + id);
    ASSERT_TRUE(eye) << "no eye on the row";
    // The eye's rectangle is used as a place in the list's viewport, so the click goes there.
    ProductRig::clickAt(list->viewport(), eye->rect.center());

    // The engine's side is awaited first and the list second, so a failure tells which of the two
    // did not follow.
    ASSERT_TRUE(waitUntil([&] { return library->song(id.toStdString())->hidden; }, ProductRig::kLimitMs));
    EXPECT_TRUE(waitUntil([&] { return list->browseModel()->rowOf(id) < 0; }, ProductRig::kLimitMs))
        << "the hidden song stays in the list";
    auto *undo = rig.shown<QPushButton>(QStringLiteral("library_curation_hide_undo"));
    ASSERT_NE(undo, nullptr) << "no Undo for the hide";
    ProductRig::clickAt(undo);
    EXPECT_TRUE(waitUntil([&] { return !library->song(id.toStdString())->hidden; }, ProductRig::kLimitMs))
        << "the engine still hides the song";
    // rowOf gives a negative number for a song that is not listed, so zero or more means it is
    // back, at whatever row.
    EXPECT_TRUE(waitUntil([&] { return list->browseModel()->rowOf(id) >= 0; }, ProductRig::kLimitMs))
        << "the song did not come back to the list";
}

} // namespace
