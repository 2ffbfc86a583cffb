/*
 * Drives a long press on a stopped mix's opening section through the roll, the re-pick sheet and
 * the rebuild hook, and checks what would be sent. The fixture wires the hooks so that the sheet
 * opens in the bar host and each rebuild request lands in a list instead of on the network. A test
 * shows the roll with the sheet first, then reports the mix stopped at downbeat 0, then presses,
 * and finally taps buttons in the sheet by their object names.
 */
#include "widgets/opener_picker/opener_picker.h"

#include "roll_gesture_support.h"
#include "support/widgets/sheet_fakes.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace {

// Vertical middle of the main instrumental row in a 350 px high roll: the row's top is 194 and its
// height 60, so 194 + 30 = 224.
constexpr double kInstrumentalY = 224;

/// The roll's long press at the stopped mix's first section, through the real re-pick sheet.
class OpenerRepickTest : public RollGestureTest
{
protected:
    // The arguments of one rebuild request, kept as sent so that a test can compare the pools and
    // the seed separately.
    struct Rebuild
    {
        QStringList mainPool;
        OpenerSeed seed;
        QStringList vocalsPool;
    };

    PianoRoll &showWithSheet()
    {
        barHost.show();
        browse.addRow(QStringLiteral("picked-1"), QStringLiteral("Found Song"), QStringLiteral("Cy"));
        return show(QSize(1200, 350), [this](PianoRollInputs &in) {
            // The sheet gets the fixture's own scope, clock, store and browse surface. Its request
            // function answers with an empty object, so nothing in these tests depends on a
            // reply's content.
            OpenerPickerEnv env{&v.t.hostScope(), &v.t.clock(),
                                [](json::object) -> QCoro::Task<json::object> { co_return json::object{}; },
                                &v.t.mixStore(), browse.factory()};
            in.hooks.showOpenerReselectSheet = [this, env](OpenerReselectRequest request) {
                return showOpenerReselectSheet(&barHost, env, std::move(request));
            };
            in.hooks.sendRebuildMixWithSeed = [this](QStringList mainPool, OpenerSeed seed,
                                                     QStringList vocalsPool) -> QCoro::Task<bool> {
                // Recorded before the coroutine returns true, with no suspension between, so a
                // test can read the list right after the tap.
                rebuilds.push_back({mainPool, seed, vocalsPool});
                co_return true;
            };
        });
    }

    /// The host reports the mix stopped at its start, with these main playlists.
    void stoppedAtStart(const char *mainNames)
    {
        // The names are pasted in unquoted, so the argument has to be a complete JSON array such
        // as ["Road"]. A plain name would break the message.
        v.t.mixStatus().applyFromWire(rollJson(std::string(R"({"status":"success","compseg_count":4,
            "playback":{"is_playing":false,"playhead_downbeat":0},
            "pool":{"main":{"playlist_names":)") + mainNames + R"(},"vocals":{"playlist_names":["Soul"]}}})"));
        v.at(0.0);
    }

    // The hold has to elapse between press and release, and the flush lets the sheet be built
    // before the finger lifts.
    void longPress(QPointF p)
    {
        press(p);
        advance(ms(QGuiApplication::styleHints()->mousePressAndHoldInterval()));
        WidgetHarness::flush();
        release(p);
    }

    [[nodiscard]] QWidget *inSheet(const QString &key) const
    {
        return barHost.findChild<QWidget *>(key);
    }
    // A missing button fails the test and ends this helper only; the calling test carries on with
    // its next line.
    void tapInSheet(const QString &key)
    {
        auto *button = qobject_cast<QAbstractButton *>(inSheet(key));
        ASSERT_TRUE(button) << key.toStdString();
        button->click();
        WidgetHarness::flush();
    }

    FakeBrowseSurface browse;
    std::vector<Rebuild> rebuilds;
};

} // namespace

TEST_F(OpenerRepickTest, ALongPressOnTheStoppedOpenerPicksAnAlternativeAndRebuilds)
{
    showWithSheet();
    stoppedAtStart(R"(["Road","House"])");
    longPress(QPointF(xOf(1), kInstrumentalY));
    ASSERT_TRUE(inSheet(QStringLiteral("opener_reselect_sheet")));
    EXPECT_TRUE(sheets.empty()) << "no song panel for the opener";
    // The first section's three alternatives, named from the mix's songs.
    auto *offer = qobject_cast<OpenerOption *>(inSheet(QStringLiteral("opener_reselect_alt_0")));
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->title().contains(QStringLiteral("Distant Frontier"))) << offer->title().toStdString();
    EXPECT_TRUE(inSheet(QStringLiteral("opener_reselect_alt_1")));
    EXPECT_TRUE(inSheet(QStringLiteral("opener_reselect_alt_2")));

    tapInSheet(QStringLiteral("opener_reselect_alt_0"));
    ASSERT_EQ(rebuilds.size(), 1u);
    EXPECT_EQ(rebuilds[0].seed.clipId, QStringLiteral("distant-frontier-a94d307f5358"));
    EXPECT_EQ(rebuilds[0].mainPool, (QStringList{"Road", "House"}));
    // The vocals playlist comes from the status message, not from the sheet, so the rebuild must
    // carry it over unchanged.
    EXPECT_EQ(rebuilds[0].vocalsPool, (QStringList{"Soul"}));
    EXPECT_EQ(gestures, QStringList{"opener_repick"});
    EXPECT_FALSE(inSheet(QStringLiteral("opener_reselect_sheet")));
}

TEST_F(OpenerRepickTest, SearchingTheOnePlaylistOrCancellingSendsAsItShould)
{
    showWithSheet();
    stoppedAtStart(R"(["Road"])");
    longPress(QPointF(xOf(1), kInstrumentalY));
    tapInSheet(QStringLiteral("opener_reselect_cancel"));
    EXPECT_TRUE(rebuilds.empty()) << "a cancelled re-pick sends nothing";
    EXPECT_TRUE(gestures.isEmpty());

    // The same press again, which also shows that cancelling leaves the roll ready to open the
    // sheet once more.
    longPress(QPointF(xOf(1), kInstrumentalY));
    tapInSheet(QStringLiteral("opener_reselect_search_all"));
    ASSERT_FALSE(browse.requests.empty());
    EXPECT_EQ(browse.requests.back().scope, BrowseScope::ofPlaylist(QStringLiteral("Road")))
        << "one main playlist: the search browses it";
    tapInSheet(QStringLiteral("fake_row_picked-1"));
    ASSERT_EQ(rebuilds.size(), 1u);
    // The seed's label is built from the picked row: its artist, " - ", then its title.
    EXPECT_EQ(rebuilds[0].seed, (OpenerSeed{QStringLiteral("picked-1"), QStringLiteral("Cy - Found Song")}));
    EXPECT_FALSE(inSheet(QStringLiteral("opener_picker_sheet")));
    EXPECT_FALSE(inSheet(QStringLiteral("opener_reselect_sheet")));
}
