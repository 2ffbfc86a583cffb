// A roll that lived through a mix's notifications keeps only what they left unchanged: after each
// one it must show exactly what a roll built afresh over the same store shows.
#include "support/widgets/roll_view.h"

#include "models/mix/cue_state.h"
#include "roll/cue_blocks.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs a list of store and playhead changes against one long-lived roll and, after each change,
// builds a second roll over the same store, playhead, pictures and expert mode to compare with it.
// The comparison has two parts: describe() turns the nodes into text, so a difference can be read
// in the failure, and paintOf() catches what only the pixels show. checkEveryStep() holds the
// loop, and the two tests supply the fixture, the start position, the mode and the steps. Steps
// build on each other, so their order matters.
QImage paintOf(PianoRoll &roll)
{
    QImage image(roll.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without the fill, two equal paints could compare as
    // different.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    roll.paintRoll(painter);
    return image;
}

// Flattens the roll into lines of text: first the accessibility nodes with whether each can be
// activated, then the keys of the column nodes. Order counts, so the same nodes in another order
// are a difference.
QStringList describe(const PianoRoll &roll)
{
    QStringList out;
    for (const auto &node : roll.accessibilityNodes())
        out << node.key + QLatin1Char('|') + node.label + QLatin1Char('|') + node.value + QLatin1Char('|') + node.hint
                   + QLatin1Char('|') + QString::number(node.activate ? 1 : 0);
    for (const RollNode *node : roll.columnNodes(QString()))
        out << node->key;
    return out;
}

// One named change to the view. The name goes into the failure trace.
struct Step
{
    const char *name;
    std::function<void(RollView &)> act;
};

/// The first cue unit on the roll at the shown playhead, or none.
std::optional<CueTapHit> unitAtPlayhead(RollView &v)
{
    const MixStore &store = v.t.mixStore();
    const MixSegments shown = store.cueMode() ? store.cueShownSegments() : store.segments();
    // Tries the section, line and main lanes in that order, the top half of each before the other.
    // A hit without a target is passed over, since the callers need a target to address the store.
    for (const std::string_view lane : {kLaneSection, kLaneLine, kLaneMain}) {
        for (const bool top : {true, false}) {
            if (auto hit = resolveCueTap(*shown, lane, top, v.playhead.shown()); hit && hit->target)
                return hit;
        }
    }
    return std::nullopt;
}

// Flips the unit under the playhead: Lit becomes Dim, and any other state becomes Lit. With
// `pendingOnly` the store only notes the ask; otherwise it takes the new state as answered. A
// failed ASSERT leaves just this function, so checkEveryStep() still makes its comparison for the
// step.
void answerCueAtPlayhead(RollView &v, bool pendingOnly)
{
    const auto hit = unitAtPlayhead(v);
    ASSERT_TRUE(hit) << "no cue unit at " << v.playhead.shown();
    const CueState next = hit->state == CueState::Lit ? CueState::Dim : CueState::Lit;
    if (pendingOnly)
        v.t.mixStore().setCuePending(*hit->target, next, std::string("ask-1"));
    else
        v.t.mixStore().applyCueReply(*hit->target, next, CueReply{}, std::nullopt, std::nullopt, std::nullopt);
}

void checkEveryStep(const std::string &fixture, double start, bool cueMode, const std::vector<Step> &steps)
{
    RollView v(fixture);
    v.t.mixStore().setWsStatus(LinkStatus::Connected);
    v.t.mixStore().setCueMode(cueMode);
    v.t.mixStore().setEnginePlaying(true);
    // This roll is shown once and lives through all the steps; nothing below builds it again.
    PianoRoll &kept = v.show(QSize(1200, 350));
    v.at(start);
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.act(v);
        // The lyrics over the art are chosen at the playhead shown when the roll builds, which a reading
        // moves only after it was applied: the next notification catches them up.
        emit v.t.mixStore().changed();
        WidgetHarness::flush();
        PianoRollInputs in;
        in.mixStore = &v.t.mixStore();
        in.playhead = &v.playhead;
        in.pictures = &v.pictures;
        in.expertMode = &v.t.expertMode();
        auto *fresh = new PianoRoll(in);
        // The fresh roll gets a harness of its own, leaving the kept one in its window, and the
        // same size, because images of different sizes never compare equal.
        WidgetHarness harness;
        harness.show(fresh, kept.size());
        EXPECT_EQ(describe(kept), describe(*fresh));
        EXPECT_TRUE(paintOf(kept) == paintOf(*fresh));
    }
}

} // namespace

TEST(RollNotifications, LanePickingShowsWhatAFreshRollShowsAfterEachNotification)
{
    const std::vector<Step> steps = {
        {"nothing the roll reads", [](RollView &v) { v.t.mixStore().setEngineHealth(QStringLiteral("degraded")); }},
        {"a reading two seconds on", [](RollView &v) { v.at(35.5); }},
        {"the active lane", [](RollView &v) { v.at(36.0, R"(,"active_lane_id":"section")"); }},
        {"an optimistic lane", [](RollView &v) { v.t.mixStore().setActiveLaneOptimistic("line"); }},
        {"frames between readings", [](RollView &v) {
             // 40 ticks of 16 ms move the playhead 640 ms on without a new reading.
             for (int i = 0; i < 40; ++i) {
                 v.elapsed += std::chrono::milliseconds(16);
                 v.playhead.onTick(v.elapsed);
             }
         }},
        {"a pending switch", [](RollView &v) { v.t.mixStore().setSwitchPending(1); }},
        {"a reading at the partly-off section", [](RollView &v) { v.at(43.7); }},
        {"the playing flag", [](RollView &v) { v.t.mixStore().setEnginePlaying(false); }},
        {"a jump back", [](RollView &v) { v.at(4.0); }},
        {"a pending dismissal there", [](RollView &v) {
             v.t.mixStore().setVocalEditPending("section", "seg:sr-ec5fae4d9d", VocalEditKind::Dismiss);
         }},
        {"a new mix content", [](RollView &v) { loadMixFixture(v.t.mixStore(), "mix/small-mix-4.json"); }},
    };
    checkEveryStep("mix/small-mix-4.json", 34.5, false, steps);
}

TEST(RollNotifications, CueModeShowsWhatAFreshRollShowsAfterEachCueAskAndAnswer)
{
    const std::vector<Step> steps = {
        {"a cue ask", [](RollView &v) { answerCueAtPlayhead(v, true); }},
        {"a reading", [](RollView &v) { v.at(613.0); }},
        {"a cue answer", [](RollView &v) { answerCueAtPlayhead(v, false); }},
        {"the answer again", [](RollView &v) { answerCueAtPlayhead(v, false); }},
        {"a reading further on", [](RollView &v) { v.at(614.5); }},
        {"cue mode off", [](RollView &v) { v.t.mixStore().setCueMode(false); }},
        {"cue mode on", [](RollView &v) { v.t.mixStore().setCueMode(true); }},
        {"the link lost", [](RollView &v) { v.t.mixStore().setWsStatus(LinkStatus::Disconnected); }},
    };
    checkEveryStep("mix/large-mix-150.json", 612.4, true, steps);
}
