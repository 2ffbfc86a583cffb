/*
 * Feeds update replies to the store and checks what it would show: a banner, a notice and a
 * one-time dialog. Each reply goes through ingestReply, and the visible state is read back as a
 * whole. The dialog also depends on a remembered release kept in the preferences, so a launch is
 * played by a new store over the same file. Dismissals live in the store object and end with it.
 */
#include "kit/preferences.h"
#include "state/update_nudge_store.h"
#include "support/app_log_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A reply announcing a newer release than 2.3.1. A null url leaves the field out altogether
// instead of sending an empty one.
json::object behind(const char *latest, const char *url = "https://example/r")
{
    json::object reply{{"status", "success"}, {"verdict", "behind"}, {"current", "2.3.1"}, {"latest", latest}};
    if (url)
        reply["release_url"] = url;
    return reply;
}

json::object verdict(const char *v, const char *notice = nullptr)
{
    json::object reply{{"status", "success"}, {"verdict", v}, {"current", "2.3.1"}};
    if (notice)
        reply["notice"] = notice;
    return reply;
}

// The store's visible state as one value, so that a case compares everything at once and a side
// effect on another field is not missed.
struct NudgeState
{
    bool showNudge = false;
    std::optional<QString> latest;
    std::optional<QString> notice;
    bool dialogDue = false;
    bool operator==(const NudgeState &) const = default;
};

// Lets the test framework print a mismatch in words; an absent value appears as "-".
std::ostream &operator<<(std::ostream &os, const NudgeState &s)
{
    return os << "nudge=" << s.showNudge << " latest=" << s.latest.value_or("-").toStdString()
              << " notice=" << s.notice.value_or("-").toStdString() << " dialog=" << s.dialogDue;
}

NudgeState stateOf(const UpdateNudgeStore &store)
{
    std::optional<QString> latest;
    // There may be no result at all, or a result without a latest release; both count as no
    // version.
    if (store.result() && store.result()->latest)
        latest = store.result()->latest->display();
    return {store.showNudge(), latest, store.notice(), store.dialogDue()};
}

} // namespace

TEST(UpdateNudgeStore, RepliesOfOneLaunchDecideBannerAndDialog)
{
    struct Case
    {
        const char *name;
        std::vector<json::object> replies;
        NudgeState after;
        int warnings = 0;
    };
    // The first reply of a launch decides about the dialog: up to date first and behind later
    // gives the banner alone. "v2.4.0+3" is shown as "2.4.0", and "2.4" is refused because it has
    // only two parts. Two unreadable replies in a row give one warning, not two.
    const Case cases[] = {
        {"behind with a v and a build", {behind("v2.4.0+3")}, {true, "2.4.0", {}, true}},
        {"up to date first, behind later: banner only",
         {verdict("up_to_date"), behind("2.4.0")},
         {true, "2.4.0", {}, false}},
        {"a later release in the same launch gets no dialog",
         {behind("2.4.0"), behind("2.5.0")},
         {true, "2.5.0", {}, false}},
        {"two-part latest: no nudge, one warning, the notice still shows",
         {[] {
             // A notice is independent of the version: it is shown, trimmed, although the release
             // number beside it was refused.
             auto r = behind("2.4");
             r["notice"] = " Maintenance tonight ";
             return r;
         }()},
         {false, {}, QStringLiteral("Maintenance tonight"), false},
         1},
        {"unknown with a notice", {verdict("unknown", "Hello")}, {false, {}, QStringLiteral("Hello"), false}},
        {"an unreadable reply clears, warning once",
         {behind("2.4.0"), json::object{{"status", "error"}},
          json::object{{"status", "success"}, {"verdict", "later"}}},
         {false, {}, {}, false},
         1},
        {"a current that is not text hides the nudge",
         {json::object{{"status", "success"}, {"verdict", "behind"}, {"current", 5}, {"latest", "2.4.0"}}},
         {false, {}, {}, false},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The capture has to exist before the replies are taken in, since the warnings are counted
        // from it. Fresh preferences for each case mean that no dialog counts as shown before.
        AppLogCapture log;
        QTemporaryDir dir;
        Preferences prefs(dir.filePath(QStringLiteral("prefs.ini")));
        UpdateNudgeStore store;
        store.loadDialogMemory(prefs);
        for (const json::object &reply : c.replies)
            store.ingestReply(reply);
        EXPECT_EQ(stateOf(store), c.after);
        EXPECT_EQ(int(log.records("update-nudge").size()), c.warnings);
    }
}

TEST(UpdateNudgeStore, TheDialogIsShownOncePerReleaseAcrossLaunches)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.ini"));
    {
        // The block is the first launch. Its store and preferences are gone before the same file
        // is opened again, so only what was saved carries over.
        Preferences prefs(file);
        UpdateNudgeStore store;
        // The reply arrives before the memory here. The store holds the dialog back until it knows
        // whether this release was shown already.
        store.ingestReply(behind("2.4.0"));
        EXPECT_FALSE(store.dialogDue()) << "not before the memory is loaded";
        store.loadDialogMemory(prefs);
        EXPECT_TRUE(store.dialogDue());
        store.markDialogShown();
        EXPECT_FALSE(store.dialogDue());
    }
    Preferences prefs(file);
    EXPECT_EQ(prefs.getString(kUpdateDialogShownKey), QStringLiteral("2.4.0"));
    UpdateNudgeStore nextLaunch;
    nextLaunch.loadDialogMemory(prefs);
    nextLaunch.ingestReply(behind("2.4.0"));
    // The remembered release suppresses the dialog only; the banner returns with each launch.
    EXPECT_TRUE(nextLaunch.showNudge());
    EXPECT_FALSE(nextLaunch.dialogDue());
}

TEST(UpdateNudgeStore, DismissalsLastForTheProcessAndANewNoticeShowsAgain)
{
    UpdateNudgeStore store;
    int changes = 0;
    QObject::connect(&store, &UpdateNudgeStore::changed, [&] { ++changes; });
    auto reply = behind("2.4.0");
    reply["notice"] = "First";
    reply["whats_new"] = " Faster scans ";
    store.ingestReply(reply);
    EXPECT_EQ(store.whatsNew(), QStringLiteral("Faster scans"));
    // The count up to the check below is one for the reply, one for the first dismissal of the
    // banner, none for the repeated one and one for the notice.
    store.dismiss();
    store.dismiss();
    store.dismissNotice();
    EXPECT_EQ(changes, 3) << "each dismissal notifies once";
    // The same reply again must not bring back what the user has dismissed.
    store.ingestReply(reply);
    EXPECT_FALSE(store.showNudge());
    EXPECT_FALSE(store.notice());
    EXPECT_FALSE(store.shouldShow());
    // A notice is dismissed by its text, so a different text shows again, while the banner stays
    // away.
    reply["notice"] = "Second";
    store.ingestReply(reply);
    EXPECT_EQ(store.notice(), QStringLiteral("Second"));
    EXPECT_FALSE(store.showNudge());
}
