/*
 * Checks the edits made to one open playlist: adding, inserting, moving, renaming, removing, and
 * undoing them. The controller keeps its own member list and name and sends changes through the
 * playlist store, which calls a fake engine that replies at once. An edit comes back as a
 * PlaylistEdit holding the outcome, the text for the user and, where it can be reversed, an undo
 * that is itself run as another edit. The tests compare that result with the controller's members
 * and with the requests sent, because an edit that changes nothing must not reach the host.
 */
#include "state/library/open_playlist_controller.h"

#include "state/library/playlist_store.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <set>

namespace {

/// A playlist store over a scripted host: edits succeed unless their action (or the clip they
/// name) is refused, and every refusal carries `refusalCode`.
struct OpenPlaylistFixture : ::testing::Test
{
    AppLogCapture log;
    VirtualClock clock;
    HostScope scope;
    FakeEngineCalls engine;
    std::set<std::string> refusedActions;
    std::set<std::string> refusedClips;
    std::string refusalCode = "storage";
    // The time-out argument is dropped, as these tests check requests and results but not how long
    // a call may take.
    PlaylistStore store{scope, clock, PlaylistEngineCalls{[this](json::object r, std::chrono::milliseconds) {
                            return engine.call(std::move(r));
                        }}};

    OpenPlaylistFixture()
    {
        // The sets and the code are read at the time of the request, so a test can change what is
        // refused between two edits.
        engine.autoReply = [this](const json::object &request) -> std::optional<json::object> {
            const std::string action(request.at("action").as_string());
            // if_contains gives null for a request without a clip_id, such as a rename, and such a
            // request can then be refused only by its action.
            const auto *clip = request.if_contains("clip_id");
            const bool refused = refusedActions.contains(action)
                                 || (clip && refusedClips.contains(std::string(clip->as_string())));
            if (refused)
                return json::object{{"status", "error"}, {"code", refusalCode}};
            // The empty counts object lets the same reply serve the count read that follows an
            // edit.
            return json::object{{"status", "success"}, {"counts", json::object{}}};
        };
        store.applyHydration({}, {}, {{"Road", "user"}}, {});
    }

    /// The edits sent, without the count reads and reloads that follow them.
    std::vector<std::string> edits() const
    {
        std::vector<std::string> out;
        for (const auto &c : engine.calls) {
            const std::string action(c->request.at("action").as_string());
            if (action.find("user_playlist") != std::string::npos)
                out.push_back(action);
        }
        return out;
    }

    static PlaylistEdit run(QCoro::Task<PlaylistEdit> task) { return QCoro::waitFor(std::move(task)); }
};

TEST_F(OpenPlaylistFixture, AddComparesIdsWithoutCaseAndUndoesByRemoving)
{
    OpenPlaylistController open({"abc", "d2"}, "Road", store);

    // "ABC" matches the member "abc", so the edit ends as unchanged, which is neither ok nor a
    // request to the host.
    const PlaylistEdit same = run(open.add("ABC"));
    EXPECT_TRUE(same.unchanged);
    EXPECT_FALSE(same.ok);
    EXPECT_EQ(same.message, u"Already in \"Road\".");
    EXPECT_TRUE(engine.calls.empty());

    const PlaylistEdit added = run(open.add("e5"));
    EXPECT_TRUE(added.ok);
    EXPECT_EQ(added.message, u"Added to \"Road\".");
    EXPECT_EQ(open.members(), QStringList({"abc", "d2", "e5"}));
    // The commit asks for the counts again.
    EXPECT_EQ(std::string(engine.calls.back()->request.at("action").as_string()), "get_playlist_clip_counts");

    ASSERT_TRUE(added.undo);
    const PlaylistEdit undone = run(added.undo());
    EXPECT_TRUE(undone.ok);
    EXPECT_EQ(open.members(), QStringList({"abc", "d2"}));
    EXPECT_EQ(edits(), (std::vector<std::string>{"add_clip_to_user_playlist", "remove_clip_from_user_playlist"}));
}

TEST_F(OpenPlaylistFixture, InsertBeforeReordersOrSaysTheSongWentToTheEnd)
{
    OpenPlaylistController open({"a", "b", "c"}, "Road", store);
    // The host takes an insert as two steps: an add, which puts the song last, and then a reorder
    // with the full list. "B" matches "b", the second member, so the song lands at position 2,
    // counted from 1.
    const PlaylistEdit atTwo = run(open.insertBefore("x", "B"));
    EXPECT_EQ(atTwo.message, u"Added to \"Road\" at position 2.");
    EXPECT_EQ(open.members(), QStringList({"a", "x", "b", "c"}));
    EXPECT_EQ(engine.calls[1]->request.at("clip_ids"), valueOf(R"(["a","x","b","c"])"));

    // Only the second step is refused now. The add stands, so the edit is still ok and can be
    // undone, but "y" stays at the end and the message gives the reason.
    refusedActions = {"reorder_user_playlist"};
    refusalCode = "operator_readonly";
    const PlaylistEdit atEnd = run(open.insertBefore("y", "a"));
    EXPECT_TRUE(atEnd.ok);
    EXPECT_EQ(atEnd.message,
              u"Added to \"Road\", but it went to the end. This playlist comes with Tavolune and can't be changed.");
    EXPECT_EQ(open.members(), QStringList({"a", "x", "b", "c", "y"}));
    EXPECT_TRUE(atEnd.undo);
}

TEST_F(OpenPlaylistFixture, AddManyCountsAddedSkippedAndFailed)
{
    struct Case
    {
        const char *name;
        QStringList members;
        QStringList adding;
        std::set<std::string> refused;
        bool ok;
        bool unchanged;
        const char16_t *message;
        QStringList after;
    };
    // Songs are sent one at a time and the first refusal ends the run. In the first case n1 goes
    // in, M is skipped as a member, n2 goes in and n3 is refused, so n4 isn't added either: 2
    // added, 2 that couldn't be. Skipped songs make the edit unchanged only if they are the whole
    // batch; an empty batch is worded as a failure.
    const Case cases[] = {
        {"one in, the third new one fails",
         {"m"},
         {"n1", "M", "n2", "n3", "n4"},
         {"n3"},
         true,
         false,
         u"Added 2 songs to \"Road\". 2 couldn't be added. Try again.",
         {"m", "n1", "n2"}},
        {"all new", {"m"}, {"n1", "n2"}, {}, true, false, u"Added 2 songs to \"Road\".", {"m", "n1", "n2"}},
        {"one new", {"m"}, {"n1"}, {}, true, false, u"Added 1 song to \"Road\".", {"m", "n1"}},
        {"some skipped",
         {"m"},
         {"m", "n1", "n2"},
         {},
         true,
         false,
         u"Added 2 songs to \"Road\". 1 was already there.",
         {"m", "n1", "n2"}},
        {"all in",
         {"m", "k"},
         {"K", "m"},
         {},
         false,
         true,
         u"Nothing added. All 2 are already in \"Road\".",
         {"m", "k"}},
        {"nothing given", {"m"}, {}, {}, false, false, u"Couldn't add those songs to \"Road\". Try again.", {"m"}},
        {"first fails",
         {"m"},
         {"n1"},
         {"n1"},
         false,
         false,
         u"Couldn't add those songs to \"Road\". Try again.",
         {"m"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        refusedClips = c.refused;
        // Leaves just this case's requests, so that edits().back() below is its own undo.
        engine.calls.clear();
        OpenPlaylistController open(c.members, "Road", store);
        const PlaylistEdit edit = run(open.addMany(c.adding));
        EXPECT_EQ(edit.ok, c.ok);
        EXPECT_EQ(edit.unchanged, c.unchanged);
        EXPECT_EQ(edit.message, QString::fromUtf16(c.message));
        EXPECT_EQ(open.members(), c.after);
        // An undo is offered exactly when at least one song went in.
        EXPECT_EQ(bool(edit.undo), c.ok);
        if (edit.undo) {
            refusedClips.clear();
            EXPECT_EQ(run(edit.undo()).message, u"Undid adding those songs.");
            EXPECT_EQ(open.members(), c.members);
            // The batch is undone by update_user_playlist, whereas a single add is undone by a
            // remove call.
            EXPECT_EQ(edits().back(), "update_user_playlist");
        }
    }
}

TEST_F(OpenPlaylistFixture, MoveIsOptimisticAndRolledBackOnRefusal)
{
    OpenPlaylistController open({"a", "b", "c"}, "Road", store);

    // No target means the end of the list, where "c" already is. This and the unknown song are
    // settled without a request.
    EXPECT_EQ(run(open.moveBefore("c", std::nullopt)).message, u"The order is the same.");
    EXPECT_EQ(run(open.moveBefore("zz", "a")).message, u"That song is no longer in this list.");
    EXPECT_TRUE(engine.calls.empty());

    // A target that isn't a member also means the end, so "a" moves behind "c".
    const PlaylistEdit toEnd = run(open.moveBefore("A", "not-a-member"));
    EXPECT_EQ(toEnd.message, u"Moved in \"Road\".");
    EXPECT_EQ(open.members(), QStringList({"b", "c", "a"}));
    EXPECT_EQ(run(toEnd.undo()).message, u"Order restored.");
    EXPECT_EQ(open.members(), QStringList({"a", "b", "c"}));

    refusedActions = {"reorder_user_playlist"};
    refusalCode = "last_active_playlist";
    QStringList seenDuringRequest;
    // `next` copies the present autoReply before the assignment replaces it, so the refusals still
    // work. The wrapper notes the members at the moment the host is asked, which is how the test
    // sees the new order before it is rolled back. The note is overwritten by each request, so the
    // check below also needs no request to follow the rollback.
    engine.autoReply = [&open, &seenDuringRequest, next = engine.autoReply](const json::object &r) {
        seenDuringRequest = open.members();
        return next(r);
    };
    const PlaylistEdit refused = run(open.moveBefore("c", "a"));
    EXPECT_EQ(seenDuringRequest, QStringList({"c", "a", "b"}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, u"Couldn't reorder \"Road\". Main songs or Vocals would have no playlist left. "
                               u"Choose another one first.");
    EXPECT_EQ(open.members(), QStringList({"a", "b", "c"}));
}

TEST_F(OpenPlaylistFixture, RenameTrimsRefusesTheSameNameAndRenamesBack)
{
    OpenPlaylistController open({}, "Road", store);
    // Names are trimmed before they are compared, and a blank name is treated as no change.
    for (const char *same : {"  ", "Road", " Road "})
        EXPECT_EQ(run(open.rename(same)).message, u"The name is the same.") << same;
    EXPECT_TRUE(engine.calls.empty());

    refusedActions = {"rename_user_playlist"};
    refusalCode = "name_taken";
    const PlaylistEdit taken = run(open.rename("Trip"));
    EXPECT_EQ(taken.message, u"Couldn't rename \"Road\". That name is already used. Pick another name.");
    // The name changes only once the host has accepted it, unlike a move, which shows before the
    // reply.
    EXPECT_EQ(open.name(), u"Road");

    refusedActions.clear();
    const PlaylistEdit renamed = run(open.rename(" Trip "));
    EXPECT_EQ(renamed.message, u"Renamed to \"Trip\".");
    EXPECT_EQ(open.name(), u"Trip");
    EXPECT_EQ(run(renamed.undo()).message, u"Renamed back to \"Road\".");
    EXPECT_EQ(open.name(), u"Road");
}

TEST_F(OpenPlaylistFixture, RemoveUndoPutsTheListBack)
{
    OpenPlaylistController open({"a", "b"}, "Road", store);
    EXPECT_EQ(run(open.remove("q")).message, u"That song isn't in \"Road\".");
    const PlaylistEdit removed = run(open.remove("B"));
    EXPECT_EQ(removed.message, u"Removed from \"Road\".");
    EXPECT_EQ(open.members(), QStringList({"a"}));
    EXPECT_EQ(run(removed.undo()).message, u"Put it back.");
    // Undoing a removal also ends by reading the counts again, since the playlist has one more
    // song.
    EXPECT_EQ(std::string(engine.calls.back()->request.at("action").as_string()), "get_playlist_clip_counts");
    EXPECT_EQ(open.members(), QStringList({"a", "b"}));

    // Takes the complete new list and the text to show, and returns its result directly instead of
    // a task. Its undo goes back to the list held before.
    const PlaylistEdit filled = open.adoptFilled({"a", "b", "t1"}, "Added 1 song by theme.");
    EXPECT_EQ(open.members(), QStringList({"a", "b", "t1"}));
    EXPECT_EQ(run(filled.undo()).message, u"Undid adding songs by theme.");
    EXPECT_EQ(open.members(), QStringList({"a", "b"}));
}

TEST_F(OpenPlaylistFixture, AfterAHostChangeEveryEditAnswersHostChangedAndSendsNothing)
{
    OpenPlaylistController open({"a", "b"}, "Road", store);
    // Made before the host changes, so that its undo is an edit left over from the old host.
    const PlaylistEdit added = run(open.add("c"));
    scope.clear(QStringLiteral("another host"));
    // Drops the requests of the add above; what is recorded from here on would be an edit reaching
    // the wrong host.
    engine.calls.clear();

    for (PlaylistEdit edit :
         {run(open.add("d")), run(open.insertBefore("d", "a")), run(open.addMany({"d"})), run(open.remove("a")),
          run(open.moveBefore("a", std::nullopt)), run(open.rename("X")), run(added.undo())}) {
        // The empty message keeps the interface quiet: the edit belonged to a host that is no
        // longer there.
        EXPECT_TRUE(edit.hostChanged);
        EXPECT_TRUE(edit.unchanged);
        EXPECT_TRUE(edit.message.isEmpty());
    }
    EXPECT_FALSE(QCoro::waitFor(open.deletePlaylist()));
    EXPECT_TRUE(engine.calls.empty());
}

} // namespace
