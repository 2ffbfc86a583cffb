/*
 * Pins the table of tutorial moments and the condition that decides when each may show. No
 * controller takes part: Facts answers what a condition asks from plain fields, and holds looks a
 * moment up by id and runs its condition on them. The first test fixes ids, surfaces, tiers, order
 * and preference keys, and the second runs a table of facts through the conditions, mostly in
 * pairs on either side of a limit.
 */
#include "models/mix/mix_wire_error.h"
#include "state/tutorial/tutorial_moments.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace std::chrono_literals;

namespace {

/// The facts a condition reads, set by hand; every anchor resolves.
struct Facts final : TutorialFacts
{
    // The defaults describe a host in the first session, with music that has just started, a mix
    // and playlists, and nothing learned yet. A case therefore states only what differs from that.
    int session = 1;
    bool playing = true;
    std::chrono::milliseconds playedFor = 0ms;
    bool host = true;
    bool mix = true;
    bool playlists = true;
    std::map<QString, int> gestures;
    std::set<QString> taught;

    int sessionCount() const override { return session; }
    bool serverPlaying() const override { return playing; }
    std::chrono::milliseconds playingFor() const override { return playedFor; }
    bool canSteerMix() const override { return host; }
    bool mixExists() const override { return mix; }
    bool playlistExists() const override { return playlists; }
    // A gesture missing from the map counts as made zero times.
    int gestureCount(const QString &g) const override { return gestures.contains(g) ? gestures.at(g) : 0; }
    bool anchorVisible(const QString &) const override { return true; }
    bool momentTaught(const QString &id) const override { return taught.contains(id); }
};

bool holds(const char *id, const Facts &f)
{
    const TutorialMoment *m = tutorialMoment(QString::fromLatin1(id));
    // ASSERT_NE cannot be used in a function that returns a value, so an unknown id is recorded as
    // a failure here and the return below avoids the null pointer.
    EXPECT_NE(m, nullptr) << id;
    return m && m->condition(f);
}

TEST(TutorialMoments, TableOrderTiersAndKeys)
{
    QStringList ids;
    for (const TutorialMoment &m : tutorialMoments())
        ids << QStringLiteral("%1:%2:%3").arg(m.id, m.surface).arg(m.tier);
    // Each entry reads id:surface:tier. The list is compared in order, so moving a moment fails
    // the test just as renaming it does.
    EXPECT_EQ(ids, (QStringList{"section-advance-double-tap:piano_roll:1", "lane-switch-tap:piano_roll:1",
                                "cue-tap-again:piano_roll:1", "cue-line-up:piano_roll:1",
                                "cue-main-vocals:piano_roll:1", "secondary-main-tap:piano_roll:1",
                                "drag-to-add:browse:2", "clip-detail-tap:browse:2", "request-tap:Requests:2",
                                "theme-chip:home:2", "vocal-swipe-edits:piano_roll:2", "mix-switcher-tap:home:3",
                                "opener-repick:piano_roll:3"}));
    // The stored keys are spelled out in full because a changed key would no longer find what is
    // already saved in the preferences.
    EXPECT_EQ(tutorialMoment(QStringLiteral("lane-switch-tap"))->prefKey(), QStringLiteral("tutorial_lane-switch-tap_v1"));
    EXPECT_EQ(tutorialGestureCountKey(QStringLiteral("cue_ahead")), QStringLiteral("tutorial_gesture_cue_ahead_count"));
    for (const TutorialMoment &m : tutorialMoments())
        EXPECT_EQ(m.showsInQuietWindow, m.id == QStringLiteral("lane-switch-tap")) << m.id.toStdString();
    // Every moment's gesture and the four cue gestures, once each: three cue gestures are moments' own.
    const auto &gestures = tutorialGestureIds();
    // A set drops duplicates, so equal sizes mean that no gesture id is listed twice.
    EXPECT_EQ(std::set<QString>(gestures.begin(), gestures.end()).size(), gestures.size());
    // There are 13 moments, so 14 gestures: one for each moment, and cue_guest_lit, which belongs
    // to no moment and comes last.
    EXPECT_EQ(gestures.size(), tutorialMoments().size() + 1);
    EXPECT_EQ(gestures.back(), QStringLiteral("cue_guest_lit"));
}

TEST(TutorialMoments, Conditions)
{
    const auto played = [](std::chrono::milliseconds t, int session = 1) {
        Facts f;
        f.playedFor = t;
        f.session = session;
        return f;
    };
    const auto with = [](std::map<QString, int> gestures, std::set<QString> taught = {}) {
        Facts f;
        f.gestures = std::move(gestures);
        f.taught = std::move(taught);
        return f;
    };
    // The second session and 1000 s of playing clear the time and session limits, so a false
    // answer for the guest comes from the role.
    Facts guest;
    guest.host = false;
    guest.session = 2;
    guest.playedFor = 1000s;
    // The playing time is long enough for the timed moments, which leaves the session number of 1
    // as the reason to hold back.
    Facts firstLaunch = played(1000s);
    Facts paused = played(1000s, 2);
    paused.playing = false;
    Facts noMix = played(1000s, 2);
    noMix.mix = false;
    Facts noPlaylists;
    noPlaylists.playlists = false;

    struct Case
    {
        const char *name;
        const char *id;
        Facts facts;
        bool shows;
    };
    // Limits are inclusive: 4.9 s is too early for the lane switch and 5 s is enough. The
    // secondary tap needs both its 45 s and a second session, so 45 s in session 1 still fails.
    // The cue chain needs the earlier tip taught as well as the count: five lit vocals do not
    // bring up the line-up tip before cue-tap-again is taught, and once it is, one is too few and
    // two are enough. Having made a moment's own gesture turns that moment off.
    const Case cases[] = {
        {"lane switch at 4.9 s", "lane-switch-tap", played(4900ms), false},
        {"lane switch at 5 s", "lane-switch-tap", played(5s), true},
        {"lane switch known", "lane-switch-tap", with({{"lane_switch", 1}}), false},
        {"section advance at 59 s", "section-advance-double-tap", played(59s), false},
        {"section advance at 60 s", "section-advance-double-tap", played(60s), true},
        {"secondary at 45 s, session 1", "secondary-main-tap", played(45s), false},
        {"secondary at 44 s, session 2", "secondary-main-tap", played(44s, 2), false},
        {"secondary at 45 s, session 2", "secondary-main-tap", played(45s, 2), true},
        {"swipes at 89 s", "vocal-swipe-edits", played(89s, 2), false},
        {"swipes at 90 s", "vocal-swipe-edits", played(90s, 2), true},
        {"swipes on the first launch", "vocal-swipe-edits", firstLaunch, false},
        {"opener on the first launch", "opener-repick", firstLaunch, false},
        {"opener while paused", "opener-repick", paused, true},
        {"switcher on the first launch", "mix-switcher-tap", firstLaunch, false},
        {"switcher without a mix", "mix-switcher-tap", noMix, false},
        {"theme without a mix", "theme-chip", noMix, false},
        {"drag without playlists", "drag-to-add", noPlaylists, false},
        {"lane switch while paused", "lane-switch-tap", paused, false},
        // a guest sees only its four
        {"guest: drag", "drag-to-add", guest, true},
        {"guest: detail", "clip-detail-tap", guest, true},
        {"guest: request", "request-tap", guest, true},
        {"guest: switcher", "mix-switcher-tap", guest, true},
        {"guest: theme", "theme-chip", guest, false},
        {"guest: lane switch", "lane-switch-tap", guest, false},
        {"guest: opener", "opener-repick", guest, false},
        {"guest: swipes", "vocal-swipe-edits", guest, false},
        // the cue chain
        {"tap again before a lit vocal", "cue-tap-again", with({}), false},
        {"tap again after one", "cue-tap-again", with({{"cue_guest_lit", 1}}), true},
        {"tap again known", "cue-tap-again", with({{"cue_guest_lit", 1}, {"cue_guest_off", 1}}), false},
        {"line up before tap again", "cue-line-up", with({{"cue_guest_lit", 5}}), false},
        {"line up after one lit", "cue-line-up", with({{"cue_guest_lit", 1}}, {"cue-tap-again"}), false},
        {"line up after two lit", "cue-line-up", with({{"cue_guest_lit", 2}}, {"cue-tap-again"}), true},
        {"line up known", "cue-line-up", with({{"cue_guest_lit", 2}, {"cue_ahead", 1}}, {"cue-tap-again"}), false},
        {"singer before line up", "cue-main-vocals", with({}, {"cue-tap-again"}), false},
        {"singer after line up", "cue-main-vocals", with({}, {"cue-line-up"}), true},
        {"singer known", "cue-main-vocals", with({{"cue_singer_off", 1}}, {"cue-line-up"}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holds(c.id, c.facts), c.shows);
    }
}

} // namespace
