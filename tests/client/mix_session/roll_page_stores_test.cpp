/*
 * Checks the roll page's selection, viewport, picker and inspector action slot through return
 * values and the number of change notifications. Small builders make the sections and selected
 * objects that the tests pass to existsIn and reresolve. A ChangeCounter is attached before the
 * first change, and each take() reports only what arrived since the previous one, so the order of
 * calls and takes matters. The action slot test holds a coroutine open on a OneShot and releases
 * it with settle, which lets it look at the slot while an action is still running.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "kit/one_shot.h"
#include "state/roll_page/roll_page_stores.h"
#include "state/roll_page/roll_selection.h"

#include <memory>
#include <stdexcept>

namespace {

VocalLinePtr lineWithSegref(const char *segref)
{
    auto line = std::make_shared<VocalLineView>();
    line->segrefId = segref;
    return line;
}

// Each section carries a different segref in each of its three vocal lists, so a lookup shows
// which list was searched. Its single secondary main has originalIndex 2, so an object with
// original 2 is found and one with 3 is not.
MixSegmentPtr sectionOf(int compseg, const char *main, bool transition = false)
{
    auto s = std::make_shared<MixSegmentView>();
    s->compsegIndex = compseg;
    s->instrumentalClipId = main;
    s->isTransition = transition;
    SecondaryMainView alt;
    alt.originalIndex = 2;
    s->secondaryMains = {alt};
    s->lineVocalLines = {lineWithSegref("line-ref")};
    s->sectionVocalLines = {lineWithSegref("section-ref")};
    s->mainVocalLines = {lineWithSegref("main-ref")};
    return s;
}

// Leaving out main keeps mainClip unset, and such an object matches its section whatever song that
// plays. The label, such as "Song 3" for index 3, is what a vanished selection later reports.
SelectedRollObject compseg(int index, std::optional<std::string> main = std::nullopt)
{
    SelectedRollObject o;
    o.kind = RollObjectKind::Compseg;
    o.compseg = index;
    o.mainClip = std::move(main);
    o.label = QStringLiteral("Song %1").arg(index);
    return o;
}

// No label is set here, so a vocal that vanishes has none to report. The owning index is what lets
// reresolve place a vocal whose segref is gone.
SelectedRollObject vocal(const char *lane, const char *segref, int owning)
{
    SelectedRollObject o;
    o.kind = RollObjectKind::VocalRect;
    o.lane = lane;
    o.segref = segref;
    o.owningCompseg = owning;
    return o;
}

TEST(SelectedRollObject, ExistsInTheSections)
{
    const MixSegmentList sections = {sectionOf(5, "a"), sectionOf(6, "b", true)};
    SelectedRollObject transition = compseg(6, "b");
    transition.kind = RollObjectKind::Transition;
    SelectedRollObject secondary = compseg(5, "a");
    secondary.kind = RollObjectKind::SecondaryMain;
    secondary.original = 2;
    // Copied after original was set to 2, so the two objects differ in that one field.
    SelectedRollObject missingSecondary = secondary;
    missingSecondary.original = 3;
    struct Case
    {
        const char *name;
        SelectedRollObject object;
        bool exists;
    };
    // The vocal rows all name section 5, which exists, so a false there comes from the lane or the
    // segref. "section-ref" is in section 5, yet the "line" lane looks only at the line vocals.
    // Index 6 exists too, but it is a transition and so doesn't match an object of kind Compseg.
    const Case cases[] = {
        {"a section", compseg(5), true},
        {"a section with its main song", compseg(5, "a"), true},
        // The index is still there but the section plays another song now.
        {"a section that changed its main song", compseg(5, "z"), false},
        {"a transition is no section", compseg(6), false},
        {"a transition", transition, true},
        {"a secondary main", secondary, true},
        {"a secondary main no longer offered", missingSecondary, false},
        {"a line vocal", vocal("line", "line-ref", 5), true},
        {"a section vocal looked for on the line lane", vocal("line", "section-ref", 5), false},
        {"a main vocal under any other lane", vocal("main", "main-ref", 5), true},
        {"a vanished vocal", vocal("section", "gone", 5), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object.existsIn(sections), c.exists);
    }
}

TEST(SelectedRollObject, EqualityIgnoresOwnerAndLabel)
{
    SelectedRollObject a = vocal("line", "r", 1);
    SelectedRollObject b = vocal("line", "r", 9);
    b.label = QStringLiteral("x");
    EXPECT_EQ(a, b);
    // Equal objects must hash alike, or a hashed container would hold them as separate entries.
    // The owners 1 and 9 therefore have to stay out of the hash as well.
    EXPECT_EQ(SelectedRollObjectHash{}(a), SelectedRollObjectHash{}(b));
    b.lane = "section";
    EXPECT_NE(a, b);
    // Unset fields print as null. The label "Song 3" is set on this object but doesn't appear in
    // the text.
    EXPECT_EQ(compseg(3, "m").text(),
              "SelectedRollObject(compseg, compseg=3, original=null, lane=null, segref=null, mainClip=m)");
}

TEST(RollSelection, SelectingTheSameObjectNotifiesOnlyWithSomethingPending)
{
    RollSelection selection;
    ChangeCounter<RollSelection> changes(selection);
    selection.select(compseg(3));
    selection.select(compseg(3));
    EXPECT_EQ(changes.take(), 1);

    // Outside the window, the same selection clears the flag again.
    EXPECT_EQ(selection.reresolve({sectionOf(5, "a")}), SelectionReresolve::OutsideWindow);
    // Index 3 lies below the only section, 5, so the object may still exist outside the loaded
    // sections. The selection stays and the flag goes from false to true, which is the one
    // notification.
    EXPECT_TRUE(selection.outsideWindow());
    EXPECT_EQ(changes.take(), 1);
    // The flag is already set, so a repeated reresolve with the same outcome stays silent.
    EXPECT_EQ(selection.reresolve({sectionOf(5, "a")}), SelectionReresolve::OutsideWindow);
    EXPECT_EQ(changes.take(), 0);
    selection.select(compseg(3));
    EXPECT_FALSE(selection.outsideWindow());
    EXPECT_EQ(changes.take(), 1);

    selection.clear();
    selection.clear();
    EXPECT_EQ(changes.take(), 1);
}

TEST(RollSelection, ReresolveAfterTheSectionsChanged)
{
    struct Case
    {
        const char *name;
        std::optional<SelectedRollObject> selected;
        MixSegmentList sections;
        SelectionReresolve result;
        bool stillSelected;
        std::optional<QString> vanishedLabel;
    };
    // What is missing counts as outside the window only if its index lies below the sections: 3 is
    // below both 5 and 6, and a vocal goes by its owner, 2 below 5. An index above them, such as 9
    // or an owner of 7, means it vanished. An empty list has no index to lie below, so 3 vanishes
    // there.
    const Case cases[] = {
        {"nothing selected", std::nullopt, {sectionOf(1, "a")}, SelectionReresolve::None, false, std::nullopt},
        {"still there", compseg(1), {sectionOf(1, "a")}, SelectionReresolve::Present, true, std::nullopt},
        {"before the window",
         compseg(3),
         {sectionOf(6, "a"), sectionOf(5, "b")},
         SelectionReresolve::OutsideWindow,
         true,
         std::nullopt},
        {"a vocal before the window by its owner",
         vocal("line", "gone", 2),
         {sectionOf(5, "a")},
         SelectionReresolve::OutsideWindow,
         true,
         std::nullopt},
        {"an empty list: vanished", compseg(3), {}, SelectionReresolve::Vanished, false, "Song 3"},
        {"after the window: vanished", compseg(9), {sectionOf(5, "a")}, SelectionReresolve::Vanished, false, "Song 9"},
        {"a vanished vocal without a label",
         vocal("line", "gone", 7),
         {sectionOf(5, "a")},
         SelectionReresolve::Vanished,
         false,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new selection for each row keeps a flag or vanished label from leaking into the next.
        RollSelection selection;
        if (c.selected)
            selection.select(*c.selected);
        EXPECT_EQ(selection.reresolve(c.sections), c.result);
        EXPECT_EQ(selection.selected().has_value(), c.stillSelected);
        EXPECT_EQ(selection.takeVanishedLabel(), c.vanishedLabel);
        // The label is handed out once; taking it clears it, so the same loss isn't reported
        // twice.
        EXPECT_EQ(selection.takeVanishedLabel(), std::nullopt);
    }
    EXPECT_EQ(selectionVanishedMessage(std::nullopt), "That selection is no longer in the mix");
    EXPECT_EQ(selectionVanishedMessage(QString("Blue Sky")), "Blue Sky is no longer in the mix");
}

TEST(RollPageStores, ViewportAndPickerNotify)
{
    RollViewportStore viewport;
    ChangeCounter<RollViewportStore> viewportChanges(viewport);
    EXPECT_EQ(viewport.nowLineX, rollNowLineX(0, 0));
    EXPECT_EQ(viewport.visibleWidth, 0);
    viewport.nowLineX = 40; // the roll's layout writes silently
    RollViewport view;
    view.left = 12;
    viewport.setView(view);
    EXPECT_EQ(viewport.view().left, 12);
    // The one change comes from setView; the plain write to nowLineX above adds none.
    EXPECT_EQ(viewportChanges.take(), 1);

    RollPickerOpen picker;
    ChangeCounter<RollPickerOpen> pickerChanges(picker);
    // The picker starts closed, so of these three calls only the first true changes the value and
    // notifies.
    picker.setValue(false);
    picker.setValue(true);
    picker.setValue(true);
    EXPECT_TRUE(picker.value());
    EXPECT_EQ(pickerChanges.take(), 1);
}

// The shot is taken by value so that the coroutine frame keeps it alive while suspended. The throw
// comes after the wait, so the failure arises in a resumed action and not while it is being
// started.
QCoro::Task<> waitFor(std::shared_ptr<OneShot<bool>> shot, bool throws)
{
    co_await *shot;
    if (throws)
        throw std::runtime_error("refused");
}

TEST(InspectorActionSlot, OneActionAtATime)
{
    InspectorActionSlot slot;
    ChangeCounter<InspectorActionSlot> changes(slot);
    auto gate = std::make_shared<OneShot<bool>>();
    std::optional<bool> first;
    std::optional<bool> second;
    bool secondRan = false;
    // State is passed as arguments, not captured: the lambda object is gone once this statement
    // ends, while the suspended coroutine lives on. The references point to locals of the test,
    // which outlast it. A QCoro task starts at once, so the action is already waiting on the gate
    // when the call returns.
    [](InspectorActionSlot &s, std::shared_ptr<OneShot<bool>> g, std::optional<bool> &out) -> QCoro::Task<> {
        auto running = s.run(QStringLiteral("Regenerate"), [g] { return waitFor(g, false); });
        out = co_await std::move(running);
    }(slot, gate, first);
    EXPECT_EQ(slot.running(), QString("Regenerate"));
    EXPECT_EQ(inspectorActionBusyMessage(slot.running()), "Regenerate is still running. One change at a time.");
    [](InspectorActionSlot &s, bool &ran, std::optional<bool> &out) -> QCoro::Task<> {
        auto running = s.run(QStringLiteral("Swap"), [&ran]() -> QCoro::Task<> {
            ran = true;
            co_return;
        });
        out = co_await std::move(running);
    }(slot, secondRan, second);
    // The second run finishes at once with false instead of queueing behind the first, and its
    // action is never called.
    EXPECT_EQ(second, false);
    EXPECT_FALSE(secondRan);
    // Settling resumes the waiting coroutines before it returns, so the results can be checked on
    // the next lines without an event loop.
    gate->settle(true);
    EXPECT_EQ(first, true);
    EXPECT_EQ(slot.running(), std::nullopt);
    // One change for the start of "Regenerate" and one for its end; the refused "Swap" adds none.
    EXPECT_EQ(changes.take(), 2);
    EXPECT_EQ(inspectorActionBusyMessage(std::nullopt), "Another change is still running. One change at a time.");

    // A failing action frees the slot and the failure reaches the caller.
    auto failing = std::make_shared<OneShot<bool>>();
    bool failed = false;
    [](InspectorActionSlot &s, std::shared_ptr<OneShot<bool>> g, bool &f) -> QCoro::Task<> {
        // The catch has to sit inside the coroutine, because the exception surfaces at the
        // co_await during settle, not at the outer call.
        try {
            auto running = s.run(QStringLiteral("Apply"), [g] { return waitFor(g, true); });
            co_await std::move(running);
        } catch (const std::runtime_error &) {
            f = true;
        }
    }(slot, failing, failed);
    // The settled value doesn't decide the outcome; waitFor throws because it was given true for
    // throws.
    failing->settle(true);
    EXPECT_TRUE(failed);
    EXPECT_EQ(slot.running(), std::nullopt);
}

} // namespace
