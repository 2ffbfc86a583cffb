/*
 * Checks how the deck settles on the one line of text it shows. MixAudioFacts gives an audio line,
 * deckStatusFor weighs that line against connection, worker, limit and build state, and
 * deckLineFor uses the rank of the resulting status to place it among the invitation, mashup and
 * now-playing texts. The now-playing tests cover the song side: nowPlayingAt picks clip ids for a
 * playhead position, and nowPlayingText turns ids into a sentence. Most tests are tables whose
 * rows start from an all-well state and change a few facts.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "roll/cue_blocks.h"
#include "state/deck/deck_status.h"
#include "state/deck/now_playing.h"
#include "state/mix/mix_store.h"
#include "support/virtual_clock.h"

#include <unordered_set>

namespace {

// Starts from default facts, which give "Audio engine ready" as the "all well" row shows, so a row
// lists nothing but what is wrong.
MixAudioFacts audioWith(const std::function<void(MixAudioFacts &)> &change)
{
    MixAudioFacts facts;
    change(facts);
    return facts;
}

TEST(MixAudioLine, FirstMatchingConditionNamesTheLine)
{
    struct Case
    {
        const char *name;
        MixAudioFacts facts;
        QString text;
        MixAudioTone tone;
        bool reconnect;
    };
    // The tone and the reconnect offer go together here: the rows that offer Reconnect are the
    // Broken ones, and the Recovering rows ask the user to wait. When adding a condition, add a
    // row that also sets a competing one, since a row with a single fault says nothing about
    // order.
    const Case cases[] = {
        {"not connected", audioWith([](auto &f) { f.connected = false; }),
         "No reply from the host. Can't tell if audio is working.", MixAudioTone::Recovering, false},
        {"waking 12 s on this computer", audioWith([](auto &f) {
             // At 12 seconds the wording changes to "Still waking" and names the computer.
             f.audioState = "waking";
             f.audioWakingSeconds = 12;
         }),
         "Still waking audio on this computer…", MixAudioTone::Recovering, false},
        {"waking 12 s on a remote engine", audioWith([](auto &f) {
             // The same 12 seconds with a remote engine must say "your computer", because the
             // audio is not on the machine showing the text.
             f.audioState = "waking";
             f.audioWakingSeconds = 12;
             f.engineRemote = true;
         }),
         "Still waking audio on your computer…", MixAudioTone::Recovering, false},
        {"waking exactly 10 s here", audioWith([](auto &f) {
             // Ten seconds is still the short wording, so the change to "Still waking" happens
             // above 10 and not at it.
             f.audioState = "waking";
             f.audioWakingSeconds = 10;
         }),
         "Waking audio…", MixAudioTone::Recovering, false},
        {"waking for an unknown time remotely", audioWith([](auto &f) {
             // With no waking time known the wait is treated as short. A remote engine is named
             // even in this wording, while the local one is not.
             f.audioState = "waking";
             f.engineRemote = true;
         }),
         "Waking audio on your computer…", MixAudioTone::Recovering, false},
        {"restarting", audioWith([](auto &f) { f.health = "restarting"; }), "Audio engine restarting…",
         MixAudioTone::Recovering, false},
        {"lost", audioWith([](auto &f) { f.audioState = "lost"; }), "Lost the audio output. Press Reconnect.",
         MixAudioTone::Broken, true},
        {"parked and connected", audioWith([](auto &f) {
             // Parked audio has tone Ok but is not ready: the text differs from the ready line, so
             // the check at the end of the loop expects ready to be false.
             f.audioState = "parked";
             f.health = "parked";
         }),
         "Audio is asleep. Press Play to wake it.", MixAudioTone::Ok, false},
        // A dead stream while parked is not the lost-output line.
        {"dead stream while parked", audioWith([](auto &f) {
             f.audioState = "parked";
             f.streamDead = true;
             f.health = "degraded";
         }),
         "Audio engine ready", MixAudioTone::Ok, false},
        {"engine unreachable", audioWith([](auto &f) { f.engineReachable = false; }), "Can't reach the audio engine.",
         MixAudioTone::Recovering, false},
        {"dead stream", audioWith([](auto &f) { f.streamDead = true; }), "Lost the audio output. Press Reconnect.",
         MixAudioTone::Broken, true},
        {"no device", audioWith([](auto &f) { f.audioOutputDegraded = true; }),
         "No audio device found. Plug one in, then press Reconnect.", MixAudioTone::Broken, true},
        {"stream closed", audioWith([](auto &f) { f.streamOpen = false; }),
         "The audio output isn't open. Press Reconnect.", MixAudioTone::Broken, true},
        {"status unavailable", audioWith([](auto &f) { f.statusUnavailable = true; }),
         "No reply from the host. Can't tell if audio is working.", MixAudioTone::Recovering, false},
        {"dropout", audioWith([](auto &f) { f.audioCutOut = true; }), "Audio cut out. Waiting for it to come back.",
         MixAudioTone::Recovering, false},
        {"all well", MixAudioFacts{}, "Audio engine ready", MixAudioTone::Ok, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MixAudioLine line = c.facts.line();
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.tone, c.tone);
        EXPECT_EQ(line.offersReconnect, c.reconnect);
        // The ready flag must agree with the text, including for the parked row with a dead
        // stream, which still shows the ready line.
        EXPECT_EQ(line.ready, c.text == "Audio engine ready");
    }
}

TEST(MixAudioLine, ParkedAudioCanPlayButPlayOffSaysNotReady)
{
    // Parked in both audio state and health means a press on Play can wake the audio, so canPlay
    // is true although the line is not the ready one. playOffReason still returns a sentence here,
    // so it can't be used to find out whether Play is off; ask canPlay for that.
    MixAudioFacts parked;
    parked.audioState = "parked";
    parked.health = "parked";
    EXPECT_TRUE(parked.canWakeParked());
    EXPECT_TRUE(parked.canPlay());
    EXPECT_EQ(parked.playOffReason(), "The audio engine isn't ready yet");

    // When the audio line already describes a fault, the reason for Play being off is that same
    // line.
    MixAudioFacts dead;
    dead.streamDead = true;
    EXPECT_FALSE(dead.canPlay());
    EXPECT_EQ(dead.playOffReason(), "Lost the audio output. Press Reconnect.");

    // A copy of the parked facts with one change: without a status reply the parked state can't be
    // relied on, so neither waking nor playing is offered.
    MixAudioFacts unavailable = parked;
    unavailable.statusUnavailable = true;
    EXPECT_FALSE(unavailable.canWakeParked());
    EXPECT_FALSE(unavailable.canPlay());
}

TEST(MixAudioLine, EqualFactsHashAlike)
{
    MixAudioFacts a;
    MixAudioFacts b;
    // A known wait of zero seconds is not the same as an unknown one, both for equality and for
    // the hash.
    b.audioWakingSeconds = 0.0;
    EXPECT_NE(a, b);
    // Unequal values are allowed to share a hash in general, so this line pins the present hash
    // for this pair. The equal-hash check below is the one that hash containers depend on.
    EXPECT_NE(MixAudioFactsHash{}(a), MixAudioFactsHash{}(b));
    b.audioWakingSeconds.reset();
    EXPECT_EQ(MixAudioFactsHash{}(a), MixAudioFactsHash{}(b));
}

// A host whose mix is running and who can queue a start. The change runs last, so a row can switch
// either of these off again.
DeckMixHealth hostHealth(const std::function<void(DeckMixHealth &)> &change = {})
{
    DeckMixHealth health;
    health.canStartThenPlay = true;
    health.mixRunning = true;
    // Calling an empty std::function throws, and the default argument is empty.
    if (change)
        change(health);
    return health;
}

// Health is left as DeckStatusInputs makes it unless a row sets it. The address is filled in for
// every row, so rows that expect an empty detail also prove that it does not leak into statuses
// unrelated to the connection.
DeckStatusInputs inputs(const std::function<void(DeckStatusInputs &)> &change)
{
    DeckStatusInputs in;
    in.serverAddress = "192.168.1.5:6789";
    change(in);
    return in;
}

TEST(DeckStatus, PrecedenceOfTheStatusSentence)
{
    // The defaults let a row stop at the first field that differs: the "stopped engine" row gives
    // just a text and so expects kind Engine, rank First and no action. Leaving out the action is
    // itself a check that no button is offered.
    struct Case
    {
        const char *name;
        DeckStatusInputs in;
        std::optional<QString> text;
        DeckStatusKind kind = DeckStatusKind::Engine;
        DeckStatusRank rank = DeckStatusRank::First;
        std::optional<DeckStatusAction> action = std::nullopt;
        QString detail = {};
    };
    const Case cases[] = {
        {"reconnecting wins over everything", inputs([](auto &in) {
             // Three problems at once, of which the connection must win: while reconnecting, the
             // other two are not mentioned. The detail carries the server address.
             in.connectionStatus = "reconnecting";
             in.engineHealth = "degraded";
             in.workerDown = true;
         }),
         "Reconnecting…", DeckStatusKind::Connection, DeckStatusRank::First, std::nullopt, "192.168.1.5:6789"},
        {"disconnected", inputs([](auto &in) { in.connectionStatus = "disconnected"; }), "Connecting…",
         DeckStatusKind::Connection, DeckStatusRank::First, std::nullopt, "192.168.1.5:6789"},
        {"no status reply",
         inputs([](auto &in) { in.health = hostHealth([](auto &h) { h.audio.statusUnavailable = true; }); }),
         "No reply from the host. Can't tell what the mix is doing.", DeckStatusKind::Host},
        {"no output device, host", inputs([](auto &in) { in.noOutputDevice = true; }), "No audio output device",
         DeckStatusKind::AudioOutput, DeckStatusRank::First, DeckStatusAction::ReconnectAudio},
        {"no output device, guest", inputs([](auto &in) {
             // A guest reads the same sentence as the host but gets no action, here and in the
             // worker rows below.
             in.noOutputDevice = true;
             in.isHost = false;
         }),
         "No audio output device", DeckStatusKind::AudioOutput},
        // A dead worker wins over a stopped engine.
        {"stopped engine with a dead worker, host", inputs([](auto &in) {
             in.engineHealth = "stopped";
             in.workerDown = true;
         }),
         "Mixing stopped.", DeckStatusKind::Worker, DeckStatusRank::First, DeckStatusAction::RestartMixing},
        {"stopped engine with a dead worker, guest", inputs([](auto &in) {
             in.engineHealth = "stopped";
             in.workerDown = true;
             in.isHost = false;
         }),
         "Mixing stopped.", DeckStatusKind::Worker},
        {"dead worker with a note", inputs([](auto &in) {
             // The note follows the fixed sentence after a space, and brings its own full stop.
             in.workerDown = true;
             in.workerNote = "Out of memory.";
         }),
         "Mixing stopped. Out of memory.", DeckStatusKind::Worker, DeckStatusRank::First,
         DeckStatusAction::RestartMixing},
        {"stopped engine", inputs([](auto &in) { in.engineHealth = "stopped"; }), "Audio engine unavailable"},
        {"audio line offering reconnect",
         inputs([](auto &in) { in.health = hostHealth([](auto &h) { h.audio.streamDead = true; }); }),
         "Lost the audio output. Press Reconnect.", DeckStatusKind::AudioOutput, DeckStatusRank::First,
         DeckStatusAction::ReconnectAudio},
        {"guest at the limit", inputs([](auto &in) {
             // Both limit flags are set, so this also proves that being at the limit wins over
             // being near it. The guest's text points to the host, as the guest is given no
             // action.
             in.atLimit = true;
             in.nearLimit = true;
             in.isHost = false;
         }),
         "This mix is at its length limit. The host can start a new one.", DeckStatusKind::MixLimit},
        {"host at the limit", inputs([](auto &in) {
             // The host gets the StartNewMix action in place of the guest's extra sentence.
             in.atLimit = true;
             in.nearLimit = true;
         }),
         "This mix is at its length limit.", DeckStatusKind::MixLimit, DeckStatusRank::First,
         DeckStatusAction::StartNewMix},
        {"ready blocker", inputs([](auto &in) {
             // The blocker is a phrase without a capital or a full stop; the status wraps it as
             // "Can't mix yet: … ." and adds the stop.
             in.health = hostHealth([](auto &h) { h.readyBlocker = "no songs are ready to play"; });
         }),
         "Can't mix yet: no songs are ready to play.", DeckStatusKind::NotReady},
        {"queued start", inputs([](auto &in) {
             // No mix exists yet, but the queued start wins over the "Nothing is built yet" text
             // below: asking for a press on Play would be wrong when that press would cancel the
             // queued start.
             in.health = hostHealth();
             in.transport.startQueued = true;
             in.transport.noMixYet = true;
         }),
         "Building your mix. It starts playing when enough is built.", DeckStatusKind::Build},
        {"gave up", inputs([](auto &in) { in.health = hostHealth([](auto &h) { h.playGaveUp = true; }); }),
         "Not enough of the mix is built to play yet. Press Play to try again.", DeckStatusKind::Build},
        {"refused start without a sentence", inputs([](auto &in) {
             // A refusal without its own sentence falls back to the general one. It ranks First
             // here, while the same sentence further down, without a refusal, ranks OverSong.
             in.health = hostHealth([](auto &h) {
                 h.mixRunning = false;
                 h.startRefused = true;
             });
         }),
         "The mix isn't building yet. It starts when Tavolune is ready.", DeckStatusKind::Build},
        {"near the limit shares", inputs([](auto &in) {
             // Near the limit the mix can still play, so the status has rank Shares and takes
             // turns with the song instead of hiding it.
             in.nearLimit = true;
             in.transport.isPlaying = true;
         }),
         "This mix is almost at its length limit.", DeckStatusKind::MixLimit, DeckStatusRank::Shares,
         DeckStatusAction::StartNewMix},
        {"nothing built, deck without an intent", inputs([](auto &in) {
             // Without canStartThenPlay a press can't start a build, so the text must not tell the
             // user to press Play.
             in.health = hostHealth([](auto &h) {
                 h.canStartThenPlay = false;
                 h.mixRunning = false;
             });
             in.transport.noMixYet = true;
         }),
         "The mix isn't building yet. It starts when Tavolune is ready.", DeckStatusKind::Build,
         DeckStatusRank::OverSong},
        {"nothing built, deck with an intent", inputs([](auto &in) {
             // Here canStartThenPlay keeps its true from hostHealth, which is what makes the
             // advice to press Play correct.
             in.health = hostHealth([](auto &h) { h.mixRunning = false; });
             in.transport.noMixYet = true;
         }),
         "Nothing is built yet. Press Play to build this mix.", DeckStatusKind::Build, DeckStatusRank::OverSong},
        {"capability while playing", inputs([](auto &in) {
             // Playing lowers the rank to Last so that the song stays visible. In the next row
             // nothing plays and the same text ranks OverSong.
             in.capabilityText = "Running without a GPU.";
             in.transport.isPlaying = true;
         }),
         "Running without a GPU.", DeckStatusKind::Capability, DeckStatusRank::Last},
        {"capability while not playing", inputs([](auto &in) { in.capabilityText = "Running without a GPU."; }),
         "Running without a GPU.", DeckStatusKind::Capability, DeckStatusRank::OverSong},
        {"all well", inputs([](auto &) {}), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DeckStatus> status = deckStatusFor(c.in);
        // A fatal check, because the lines below dereference both sides. A mismatch ends the whole
        // test, so later rows are not reported until it is mended.
        ASSERT_EQ(status.has_value(), c.text.has_value());
        if (!status)
            continue;
        EXPECT_EQ(status->text, *c.text);
        EXPECT_EQ(status->kind, c.kind);
        EXPECT_EQ(status->rank, c.rank);
        EXPECT_EQ(status->action, c.action);
        EXPECT_EQ(status->detail, c.detail);
    }
}

TEST(DeckStatus, AudioThatCannotPlayExplainsItselfUnlessAPressWouldStop)
{
    // Parked but the engine health is neither healthy nor parked: the ready line, yet Play is off.
    DeckStatusInputs in = inputs([](auto &i) {
        i.health = hostHealth([](auto &h) {
            h.audio.health = "unknown";
            h.audio.audioState = "ready";
        });
    });
    // The audio line alone would say ready, so the status has to come from canPlay being false and
    // take its text from playOffReason.
    std::optional<DeckStatus> status = deckStatusFor(in);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text, "The audio engine isn't ready yet");
    EXPECT_EQ(status->tone, DeckStatusTone::Recovering);

    in.transport.isPlaying = true; // a press would pause: nothing to explain
    status = deckStatusFor(in);
    // Passes with no status at all or with a different one; what matters is that this sentence is
    // gone.
    EXPECT_FALSE(status && status->text == "The audio engine isn't ready yet");
}

TEST(DeckLine, RanksDecideWhatTheStripShows)
{
    // The statuses differ in nothing but rank, so a row's outcome can't come from the kind or the
    // text.
    const auto statusOf = [](DeckStatusRank rank) {
        return DeckStatus{"status", DeckStatusTone::Neutral, DeckStatusKind::Build, rank, QString(), std::nullopt};
    };
    struct Case
    {
        const char *name;
        std::optional<QString> invitation, mashup, nowPlaying;
        std::optional<DeckStatus> status;
        std::optional<DeckLineKind> kind;
        QString text;
        std::optional<DeckSongLine> alternate = std::nullopt;
    };
    // First beats all three texts. OverSong hides the song but gives way to an invitation or a
    // mashup line. Last gives way even to the song. Shares takes the strip and hands the song on
    // as the alternate; with no song there is no alternate. Among the texts themselves the
    // invitation comes first.
    const Case cases[] = {
        {"a first status fills the strip", "invite", "mash", "song", statusOf(DeckStatusRank::First),
         DeckLineKind::Status, "status"},
        {"an over-song status hides the song", std::nullopt, std::nullopt, "song", statusOf(DeckStatusRank::OverSong),
         DeckLineKind::Status, "status"},
        {"an invitation wins over an over-song status", "invite", std::nullopt, "song",
         statusOf(DeckStatusRank::OverSong), DeckLineKind::Invitation, "invite"},
        {"a mashup line wins over an over-song status", std::nullopt, "mash", "song",
         statusOf(DeckStatusRank::OverSong), DeckLineKind::Mashup, "mash"},
        {"a last status yields to the song", std::nullopt, std::nullopt, "song", statusOf(DeckStatusRank::Last),
         DeckLineKind::NowPlaying, "song"},
        {"a last status shows alone", std::nullopt, std::nullopt, std::nullopt, statusOf(DeckStatusRank::Last),
         DeckLineKind::Status, "status"},
        {"a sharing status alternates with the song", std::nullopt, std::nullopt, "song",
         statusOf(DeckStatusRank::Shares), DeckLineKind::Status, "status",
         DeckSongLine{DeckLineKind::NowPlaying, "song"}},
        {"a sharing status alone", std::nullopt, std::nullopt, std::nullopt, statusOf(DeckStatusRank::Shares),
         DeckLineKind::Status, "status"},
        {"no status: the invitation", "invite", "mash", "song", std::nullopt, DeckLineKind::Invitation, "invite"},
        {"no status: the song", std::nullopt, std::nullopt, "song", std::nullopt, DeckLineKind::NowPlaying, "song"},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DeckLine> line = deckLineFor(c.invitation, c.mashup, c.nowPlaying, c.status);
        ASSERT_EQ(line.has_value(), c.kind.has_value());
        if (!line)
            continue;
        EXPECT_EQ(line->kind, *c.kind);
        EXPECT_EQ(line->text, c.text);
        // The line carries the status object just when the status is what it shows, so a status
        // that lost its place can't bring its action along.
        EXPECT_EQ(line->status.has_value(), line->kind == DeckLineKind::Status);
        EXPECT_EQ(line->alternate, c.alternate);
    }
}

TEST(DeckLine, NothingBuiltWithoutIntentYieldsToAnInvitation)
{
    // Runs both steps together: the tables above check the rank and the placing apart, and this
    // confirms that the real status for this state has a rank that lets the invitation through.
    const std::optional<DeckStatus> status = deckStatusFor(inputs([](auto &in) {
        in.health = hostHealth([](auto &h) {
            h.canStartThenPlay = false;
            h.mixRunning = false;
        });
        in.transport.noMixYet = true;
    }));
    const std::optional<DeckLine> line = deckLineFor(QString("Tap a glowing vocal"), std::nullopt, "song", status);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind, DeckLineKind::Invitation);
}

TEST(DeckStatus, EqualStatusesHashAlike)
{
    std::unordered_set<DeckStatus, DeckStatusHash> seen;
    const DeckStatus a{"x", DeckStatusTone::Neutral, DeckStatusKind::Build, DeckStatusRank::First, "", std::nullopt};
    // A separate copy must be found in the set, so lookup goes by value. Changing the action makes
    // it another status, although the text stays the same.
    DeckStatus b = a;
    seen.insert(a);
    EXPECT_TRUE(seen.contains(b));
    b.action = DeckStatusAction::StartNewMix;
    EXPECT_FALSE(seen.contains(b));
}

// ---- now playing ----

MixSegmentPtr sectionOf(double start, double length, const char *clip)
{
    auto s = std::make_shared<MixSegmentView>();
    s->startDownbeat = start;
    s->downbeats = length;
    s->instrumentalClipId = clip;
    s->bpm = 120;
    return s;
}

CueMashupBlock blockOf(const char *lane, const char *clip, double start, double end, CueState state)
{
    // Takes the end position, whereas sectionOf above takes a length.
    CueMashupBlock b;
    b.lane = lane;
    b.clipId = clip;
    b.start = start;
    b.end = end;
    b.state = state;
    return b;
}

TEST(NowPlaying, TheVocalFollowsCueModeOrTheActiveLane)
{
    // Two sections that meet at 16 and run to 32, so a playhead of 40 lies beyond both.
    const MixSegmentList sections = {sectionOf(0, 16, "main-a"), sectionOf(16, 16, "main-b")};
    // The blocks overlap on purpose. At playhead 8 all four are under it, and at 18 just
    // early-line is, reaching across the section change at 16. Their states differ because cue
    // mode looks at the state and lane mode at the lane.
    const std::vector<CueMashupBlock> blocks = {
        blockOf("line", "early-line", 0, 20, CueState::Dim),
        blockOf("section", "sec-1", 4, 12, CueState::Lit),
        blockOf("line", "late-line", 6, 12, CueState::None),
        blockOf("section", "sec-2", 6, 12, CueState::Lit),
    };
    struct Case
    {
        const char *name;
        const char *activeLane;
        bool cueMode;
        double playhead;
        NowPlaying expected;
    };
    // In cue mode at 8, sec-1 and sec-2 are lit and sec-2 starts later (6 against 4), so it wins
    // although the active lane is main. At 2 the one block there is dim, so there is no vocal. In
    // lane mode the state is ignored: late-line wins at 8 with state None. It ends at 12, so at
    // exactly 12 the choice falls back to early-line.
    const Case cases[] = {
        {"cue mode: the latest lit block; the first of equal starts", "main", true, 8, {"main-a", "sec-2"}},
        {"cue mode: only lit blocks count", "line", true, 2, {"main-a", std::nullopt}},
        {"lane mode: the latest block of the active lane", "line", false, 8, {"main-a", "late-line"}},
        {"lane mode on main: no block qualifies", "main", false, 8, {"main-a", std::nullopt}},
        {"an unknown lane names no vocal", "mystery", false, 8, {"main-a", std::nullopt}},
        {"a block's end is outside it", "line", false, 12, {"main-a", "early-line"}},
        {"the next section's song", "line", false, 18, {"main-b", "early-line"}},
        {"past the timeline", "line", false, 40, {std::nullopt, std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowPlayingAt(sections, blocks, c.activeLane, c.cueMode, c.playhead), c.expected);
    }
}

TEST(NowPlaying, SentenceNamesTitlesArtistsAndTheVocal)
{
    VirtualClock clock;
    MixStore mix(clock);
    // The segments can stay empty because the rows hand in clip ids directly; only the directory
    // is looked up. The "known" entry mixes blank strings, a number and a padded name, of which
    // just "Ada" should survive.
    ASSERT_TRUE(mix.updateMixContent(jsonObjectOf(R"({"segments":[],"clip_directory":{
        "known":{"title":"  Blue Sky ","artists":["", "  ", 7, " Ada "]},
        "no-artist":{"title":"Night Drive","artists":[]},
        "blank-title":{"title":"   ","artists":["Bo"]},
        "vocal":{"title":"Echoes"}}})")));

    struct Case
    {
        const char *name;
        NowPlaying playing;
        std::optional<QString> text;
    };
    // Without a main song there is no sentence, even when a vocal is known. Missing titles have
    // two fallbacks: "Untitled song" for the main song, where an artist can still follow, and
    // "another song" for the vocal.
    const Case cases[] = {
        {"no main song", {std::nullopt, "vocal"}, std::nullopt},
        {"title and artist", {"known", std::nullopt}, "Blue Sky by Ada"},
        {"title alone", {"no-artist", std::nullopt}, "Night Drive"},
        {"unknown song", {"missing", std::nullopt}, "Untitled song"},
        {"blank title with an artist", {"blank-title", std::nullopt}, "Untitled song by Bo"},
        {"with a vocal", {"known", "vocal"}, "Blue Sky by Ada with vocals from Echoes"},
        {"with a vocal, no artist", {"no-artist", "vocal"}, "Night Drive with vocals from Echoes"},
        {"a vocal of unknown title", {"known", "nowhere"}, "Blue Sky by Ada with vocals from another song"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowPlayingText(mix, c.playing), c.text);
    }
}

} // namespace
