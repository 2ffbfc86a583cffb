/*
 * Defines the tutorial tips as a fixed table and answers lookups on it. Each row joins a text and
 * a surface to a condition over `TutorialFacts`, and `moment` adds the demand that the tip's own
 * anchor is visible. The conditions hold no state of their own: they read counts, play time and
 * earlier tips from the facts each time they are called. Apart from the table, the code builds the
 * keys under which outcomes and gesture counts are kept.
 */
#include "state/tutorial/tutorial_moments.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using Facts = TutorialFacts;
using Condition = std::function<bool(const Facts &)>;

bool host(const Facts &f)
{
    return f.canSteerMix();
}
// The limit is inclusive, and the default of zero asks only that the mix is playing now.
bool hostPlaying(const Facts &f, std::chrono::milliseconds atLeast = 0ms)
{
    return f.canSteerMix() && f.serverPlaying() && f.playingFor() >= atLeast;
}
// Used by each row with its own gesture, so a tip stops qualifying once the user has made that
// gesture even once, whether or not the tip was shown.
bool never(const Facts &f, const char *gesture)
{
    return f.gestureCount(QString::fromLatin1(gesture)) == 0;
}

// Texts go through `fromUtf8` and ids through `fromLatin1`, so ids and gestures must stay plain
// ASCII to match the strings used elsewhere.
TutorialMoment moment(const char *id, const QString &surface, int tier, const char *gesture, const char *text,
                      Condition condition)
{
    TutorialMoment m;
    m.id = QString::fromLatin1(id);
    m.surface = surface;
    m.tier = tier;
    m.gesture = QString::fromLatin1(gesture);
    m.text = QString::fromUtf8(text);
    // Tied to this one id by text: renaming the row without changing this line would silently turn
    // the flag off.
    m.showsInQuietWindow = m.id == QStringLiteral("lane-switch-tap");
    // Every condition ends on its own anchor, as eligibility does anyway.
    m.condition = [own = m.id, c = std::move(condition)](const Facts &f) { return c(f) && f.anchorVisible(own); };
    // The condition captured its own copy of the id, so it stays valid however the moment is moved
    // or copied into the table.
    return m;
}

// The order of the rows matters for ties, and the ids double as anchor ids and preference keys, so
// changing an id also loses the outcome stored under the old one.
std::vector<TutorialMoment> buildMoments()
{
    const QString roll = kSurfacePianoRoll;
    return {
        moment("section-advance-double-tap", roll, 1, "section_advance",
               "Double-tap what's coming to swap in another option.",
               [](const Facts &f) { return hostPlaying(f, 60s) && never(f, "section_advance"); }),
        moment("lane-switch-tap", roll, 1, "lane_switch",
               "Tap the pink or purple lane to hear another song's vocals over this one.",
               [](const Facts &f) { return hostPlaying(f, 5s) && never(f, "lane_switch"); }),
        moment("cue-tap-again", roll, 1, "cue_guest_off", "Tap a vocal you brought in again to turn it off.",
               [](const Facts &f) {
                   // Turning a vocal off makes sense only after one was brought in, hence at least
                   // one lit cue first.
                   return hostPlaying(f) && f.gestureCount(QStringLiteral("cue_guest_lit")) >= 1
                          && never(f, "cue_guest_off");
               }),
        moment("cue-line-up", roll, 1, "cue_ahead",
               "Tap vocals further right to line them up. Each one comes in when it reaches the white line.",
               [](const Facts &f) {
                   // Second step of the cue lessons: it waits for "cue-tap-again" to be taught and
                   // for two lit cues. The id must name a row of this table, since `momentTaught`
                   // raises an error for an unknown one.
                   return hostPlaying(f) && f.momentTaught(QStringLiteral("cue-tap-again"))
                          && f.gestureCount(QStringLiteral("cue_guest_lit")) >= 2 && never(f, "cue_ahead");
               }),
        moment("cue-main-vocals", roll, 1, "cue_singer_off", "Tap the song's own vocal to take the singer out.",
               [](const Facts &f) {
                   // Third step, held back until "cue-line-up" is taught, so the three cue tips
                   // cannot all qualify at the start.
                   return hostPlaying(f) && f.momentTaught(QStringLiteral("cue-line-up"))
                          && never(f, "cue_singer_off");
               }),
        moment("secondary-main-tap", roll, 1, "switch_main", "These songs could play next. Tap one to switch to it.",
               [](const Facts &f) {
                   // From the second launch on, and after 45 seconds of unbroken play.
                   return hostPlaying(f, 45s) && f.sessionCount() >= 2 && never(f, "switch_main");
               }),
        moment("drag-to-add", kSurfaceBrowse, 2, "drag_add", "Drag a song into a playlist to add it.",
               [](const Facts &f) { return f.playlistExists() && never(f, "drag_add"); }),
        moment("clip-detail-tap", kSurfaceBrowse, 2, "clip_detail_open",
               "Tap a song to rate it, fix its details, or read its lyrics.",
               [](const Facts &f) { return never(f, "clip_detail_open"); }),
        moment("request-tap", kSurfaceRequests, 2, "request_toggle",
               "Tap a song to request it. The mix tries to work it in.",
               [](const Facts &f) { return never(f, "request_toggle"); }),
        moment("theme-chip", kSurfaceHome, 2, "theme_open", "Tap the theme to set the mood for the mix.",
               [](const Facts &f) { return host(f) && f.mixExists() && never(f, "theme_open"); }),
        moment("vocal-swipe-edits", roll, 2, "vocal_edit",
               "Swipe a vocal up to reject it, right to keep it going, left to start it sooner, or down to swap "
               "in another.",
               [](const Facts &f) {
                   return hostPlaying(f, 90s) && f.sessionCount() >= 2 && never(f, "vocal_edit");
               }),
        moment("mix-switcher-tap", kSurfaceHome, 3, "mix_switcher_open",
               "This is the mix's name. Tap it to switch mixes or start a new one.",
               [](const Facts &f) {
                   // Leaves out the host test, so this tip can also qualify on a connection that
                   // cannot steer the mix.
                   return f.sessionCount() >= 2 && f.mixExists() && never(f, "mix_switcher_open");
               }),
        moment("opener-repick", roll, 3, "opener_repick", "Press and hold the opening song to pick another.",
               [](const Facts &f) { return host(f) && f.sessionCount() >= 2 && never(f, "opener_repick"); }),
    };
}

} // namespace

// The version is part of the key, so raising it makes the tip start afresh:
// "tutorial_theme-chip_v1" and "tutorial_theme-chip_v2" are separate entries.
QString TutorialMoment::prefKey() const
{
    return QStringLiteral("tutorial_%1_v%2").arg(id).arg(version);
}

const std::vector<TutorialMoment> &tutorialMoments()
{
    // Built on the first call and never changed afterwards, which keeps the pointers handed out by
    // `tutorialMoment` valid until the program's static objects are destroyed.
    static const std::vector<TutorialMoment> table = buildMoments();
    return table;
}

const TutorialMoment *tutorialMoment(const QString &id)
{
    const auto &table = tutorialMoments();
    const auto it = std::find_if(table.begin(), table.end(), [&](const TutorialMoment &m) { return m.id == id; });
    return it == table.end() ? nullptr : &*it;
}

QString tutorialGestureCountKey(const QString &gesture)
{
    return QStringLiteral("tutorial_gesture_%1_count").arg(gesture);
}

const std::vector<QString> &tutorialGestureIds()
{
    // Keeps first-seen order and drops repeats. The thirteen rows give thirteen gestures; of the
    // four cue gestures only "cue_guest_lit" is not among them, so the list has fourteen.
    static const std::vector<QString> ids = [] {
        std::vector<QString> out;
        const auto add = [&out](const QString &id) {
            if (std::find(out.begin(), out.end(), id) == out.end())
                out.push_back(id);
        };
        for (const TutorialMoment &m : tutorialMoments())
            add(m.gesture);
        // "cue_guest_lit" is no tip's own gesture, yet two conditions count it, so it has to be
        // added here.
        for (const char *cue : {"cue_guest_lit", "cue_guest_off", "cue_ahead", "cue_singer_off"})
            add(QString::fromLatin1(cue));
        return out;
    }();
    return ids;
}
