/*
 * Runs the piano roll and its alternatives panel together, from the right click that opens the
 * picker to the pick or Escape that closes it. The fixture installs the panel hook while the roll
 * is set up, the test answers the panel's request with a prepared reply, and the outgoing frames
 * show what a pick sent. Picker state and visible panel are checked together, since they must open
 * and close as one.
 */
#include "client/roll_view/roll_gesture_support.h"
#include "widgets/alternatives_panel/alternatives_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

namespace {

// The right click at this height must land on a vocal, because the panel is expected to show that
// vocal's song.
constexpr double kSectionY = 96;

/// The roll's picker with the real panel hook: the panel follows the picker and acts through it.
class AlternativesOverRoll : public RollGestureTest
{
protected:
    PianoRoll &showWithPanel()
    {
        v.t.expertMode().setEnabled(true);
        PianoRoll &r = show(QSize(1200, 350), [this](PianoRollInputs &in) {
            // The hook gets a function that looks up the roll when called, not a pointer taken
            // while the inputs are still being filled.
            in.hooks.showAlternativesPanel =
                alternativesPanelHook([this]() -> PianoRoll * { return v.roll; }, &store(), nullptr, &v.pictures);
        });
        v.at(10.0);
        return r;
    }
    // Searches afresh each time and skips hidden panels, so null means that none is on screen.
    [[nodiscard]] AlternativesPanel *shownPanel() const
    {
        for (auto *shown : v.roll->findChildren<AlternativesPanel *>()) {
            if (shown->isVisible())
                return shown;
        }
        return nullptr;
    }
    void openPicker() { tap(QPointF(xOf(11), kSectionY), Qt::RightButton); }
};

TEST_F(AlternativesOverRoll, OpensLoadsPicksAndCloses)
{
    PianoRoll &r = showWithPanel();
    EXPECT_EQ(shownPanel(), nullptr);
    openPicker();
    AlternativesPanel *open = shownPanel();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->geometry(), r.rect());
    EXPECT_EQ(open->panel()->width(), 360);
    EXPECT_NE(open->findChild<QLabel *>(QStringLiteral("alternatives_panel_loading")), nullptr);
    EXPECT_NE(open->findChild<QWidget *>(QStringLiteral("alternatives_panel_song_header")), nullptr)
        << "the vocal's song heads the panel";

    reply("get_segmentref_alternatives",
          json::object{{"status", "completed"},
                       {"alternatives", json::array{json::object{{"rank", 0}, {"clip_id", "night-road"}, {"segment_index", 3}},
                                                    json::object{{"rank", 1},
                                                                 {"clip_id", "far"},
                                                                 {"segment_index", 1},
                                                                 {"out_of_reach", true}}}}});
    EXPECT_EQ(shownPanel(), open) << "the same panel, refreshed";
    EXPECT_NE(open->findChild<QLabel *>(QStringLiteral("alternative_row_1_disabled_reason")), nullptr);
    // The inert row is clicked first, because a successful pick closes the panel and its rows.
    v.harness.click(open->findChild<QWidget *>(QStringLiteral("alternative_row_1")));
    EXPECT_TRUE(r.pickerState().target) << "an out-of-reach row is inert";
    QWidget *night = open->findChild<QWidget *>(QStringLiteral("alternative_row_0"));
    ASSERT_NE(night, nullptr);
    v.harness.click(night);
    EXPECT_FALSE(r.pickerState().target);
    EXPECT_EQ(shownPanel(), nullptr);
    // Exactly one frame also proves that the inert row sent nothing.
    ASSERT_EQ(frames("swap_segmentref").size(), 1u);
    EXPECT_EQ(jsonString(frames("swap_segmentref").front(), "new_clip_id"), "night-road");

    // Escape closes the picker it shows.
    openPicker();
    ASSERT_NE(shownPanel(), nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    QApplication::sendEvent(shownPanel(), &escape);
    WidgetHarness::flush();
    EXPECT_FALSE(r.pickerState().target);
    EXPECT_EQ(shownPanel(), nullptr);
}

} // namespace
