#include "engine_standin_fixture.h"
#include "standin_diagnostics_answers.h"

#include "support/wait.h"
#include "kit/json.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

// The two ports are separate servers to the client: health and build come from the main one,
// images from the other. `status` is overwritten by each get that receives it, so it must be
// checked before the next call.
TEST_F(EngineStandinTest, HealthzNamesTheBuildAndTheImagePortServesItsPaths)
{
    int status = 0;
    auto body = parseJson(get(engine.port(), QStringLiteral("/healthz"), &status).toStdString());
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(body && body->is_object());
    EXPECT_EQ(jsonString(body->get_object(), "role"), "appserver");
    const auto *build = jsonObject(body->get_object(), "build");
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(jsonString(*build, "version"), TAVOLUNE_APP_VERSION);

    EXPECT_EQ(get(engine.imagePort(), QStringLiteral("/health"), &status), R"({"status":"ok"})");
    // Looks only at the first four bytes of the PNG signature. The hex escape ends after 89
    // because P is not a hex digit.
    EXPECT_TRUE(get(engine.imagePort(), QStringLiteral("/images/clip-1.png"), &status).startsWith("\x89PNG"));
    get(engine.port(), QStringLiteral("/nope"), &status);
    EXPECT_EQ(status, 404);

    // Replaces both body and status, and the body is passed on as it is, so a client can be shown
    // an answer that does not parse.
    engine.setHealthzBody("not json", 503);
    EXPECT_EQ(get(engine.port(), QStringLiteral("/healthz"), &status), "not json");
    EXPECT_EQ(status, 503);
}

TEST_F(EngineStandinTest, EchoesTheRequestIdOverAWebSocket)
{
    connectSocket();
    // `client_seq` is sent along but must not come back: the expected answer holds the id and the
    // status alone.
    send(R"({"action":"ping","request_id":"c7","client_seq":0})");
    ASSERT_TRUE(waitUntil([&] { return !inbox.empty(); }));
    // The frame is encoded again after parsing, so this compares members and their order; an
    // additional member would fail it.
    EXPECT_EQ(encodeJson(inbox[0]), R"({"request_id":"c7","status":"success"})");
    ASSERT_EQ(engine.receivedFrames("ping").size(), 1u);
}

TEST_F(EngineStandinTest, PlaysAScriptedBusyThenSuccessSequence)
{
    json::object result;
    result["value"] = 3;
    // Two steps for three requests: c1 takes the busy answer, c2 the reply, and c3 finds the
    // script empty.
    engine.script("get_thing", {StandinStep::busy(json::value(250), std::string("scan")), StandinStep::reply(result)});
    connectSocket();
    // All three go out without waiting in between, and the answers are then checked by position,
    // so the engine must answer in the order of arrival.
    send(R"({"action":"get_thing","request_id":"c1"})");
    send(R"({"action":"get_thing","request_id":"c2"})");
    send(R"({"action":"get_thing","request_id":"c3"})");
    ASSERT_TRUE(waitUntil([&] { return inbox.size() == 3; }));
    EXPECT_EQ(encodeJson(inbox[0]), R"({"request_id":"c1","status":"processing","retry_hint":250,"held_by":"scan"})");
    EXPECT_EQ(encodeJson(inbox[1]), R"({"request_id":"c2","status":"success","value":3})");
    EXPECT_EQ(encodeJson(inbox[2]), R"({"request_id":"c3","status":"success"})") << "script used up: default answer";
}

// Checks a scripted split into a given number of pieces: a header frame announces the count, then
// numbered pieces follow whose `data` joins to the text of the unsplit reply.
TEST_F(EngineStandinTest, ChunkedReplyReassemblesToTheWholeReply)
{
    struct Case
    {
        const char *name;
        const char *fields; // the reply's own members
        int totalChunks;
        const char *whole; // the reply's text the pieces must join to
    };
    const Case cases[] = {
        {"plain rows", R"({"rows":[1,2,3,4,5,6,7,8,9,10]})", 3,
         R"({"request_id":"c9","status":"success","rows":[1,2,3,4,5,6,7,8,9,10]})"},
        // Every piece is a text frame of its own, so no piece may end inside a character.
        {"titles outside ASCII", R"({"title":"Déjà vu — Beyoncé ♫ 東京"})", 7,
         R"({"request_id":"c9","status":"success","title":"Déjà vu — Beyoncé ♫ 東京"})"},
    };
    connectSocket();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the id c9 and wait for an exact number of frames, so leftovers of the
        // first would spoil the second.
        inbox.clear();
        // Scripted anew for each case, since the request below uses the step up.
        engine.script("query_clips", {StandinStep::chunked(parseJson(c.fields)->as_object(), c.totalChunks)});
        send(R"({"action":"query_clips","request_id":"c9","accept_chunked":true})");
        // One more than the pieces, for the header: 3 pieces make 4 frames, 7 make 8.
        const auto frames = static_cast<std::size_t>(c.totalChunks) + 1;
        ASSERT_TRUE(waitUntil([&] { return inbox.size() == frames; }));
        EXPECT_EQ(encodeJson(inbox[0]),
                  R"({"request_id":"c9","chunked":true,"total_chunks":)" + std::to_string(c.totalChunks) + "}");
        std::string joined;
        for (std::size_t i = 1; i < frames; ++i) {
            EXPECT_EQ(jsonString(inbox[i], "chunk_of"), "c9");
            // Pieces are numbered from 0 while inbox[0] is the header, so inbox[1] carries `seq`
            // 0.
            EXPECT_EQ(jsonInt(inbox[i], "seq"), static_cast<std::int64_t>(i - 1));
            // A piece is a slice of the encoded reply and no JSON of its own; only the joined text
            // can be compared or parsed.
            joined += *jsonString(inbox[i], "data");
        }
        EXPECT_EQ(joined, c.whole);
    }
}

// Here the engine decides by itself whether to split. That takes two things at once, a request
// with `accept_chunked` and a reply above the limit, and the cases leave out one of them in turn.
TEST_F(EngineStandinTest, ARequestThatAcceptsChunksGetsALargeReplyInPiecesOfTheLimit)
{
    // About 4 KB of text outside ASCII: no piece may end inside a character either.
    std::string title;
    // One repeat is 11 bytes in UTF-8, as é and à take two each and ♫ three, so 400 of them make
    // 4400 bytes.
    for (int i = 0; i < 400; ++i)
        title += "Déjà ♫ ";
    engine.setChunkBytes(1000);
    // Holds `title` by reference, so the string must stay alive and unchanged while requests are
    // sent. Unlike a script, the handler answers both query_clips requests.
    engine.setHandler("query_clips", [&](const json::object &) { return json::object{{"title", title}}; });
    engine.setHandler("get_small", [](const json::object &) { return json::object{{"rows", json::array{1, 2}}}; });
    // Built with the id the requests use and in the engine's member order, because the joined
    // pieces are compared with it byte for byte.
    const std::string whole = encodeJson(json::object{{"request_id", "c1"}, {"status", "success"}, {"title", title}});
    struct Case
    {
        const char *name;
        const char *request;
        std::size_t frames; // 1: the reply whole
    };
    // The count is taken from the engine's own calculation, since a piece may stop short of 1000
    // bytes to keep a character whole and plain division could then be too low.
    const std::size_t pieces = static_cast<std::size_t>(
        EngineStandin::chunksNeeded(parseJson(whole)->as_object(), 1000));
    // Makes sure the text really needs several pieces; otherwise the large case would test little.
    ASSERT_GE(pieces, 4u);
    const Case cases[] = {
        {"large and accepting chunks", R"({"action":"query_clips","request_id":"c1","accept_chunked":true})",
         pieces + 1},
        {"large without accepting them", R"({"action":"query_clips","request_id":"c1"})", 1},
        {"accepting them but small", R"({"action":"get_small","request_id":"c1","accept_chunked":true})", 1},
    };
    connectSocket();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inbox.clear();
        send(c.request);
        ASSERT_TRUE(waitUntil([&] { return inbox.size() == c.frames; }));
        // An unsplit answer is recognised by the absent `chunked` member, and there are no pieces
        // to join.
        if (c.frames == 1) {
            EXPECT_FALSE(inbox[0].contains("chunked"));
            EXPECT_EQ(jsonString(inbox[0], "status"), "success");
            continue;
        }
        EXPECT_EQ(encodeJson(inbox[0]),
                  R"({"request_id":"c1","chunked":true,"total_chunks":)" + std::to_string(pieces) + "}");
        std::string joined;
        for (std::size_t i = 1; i < inbox.size(); ++i) {
            const std::string data(*jsonString(inbox[i], "data"));
            // size() counts bytes, not characters, so this is the limit set with setChunkBytes.
            EXPECT_LE(data.size(), 1000u);
            EXPECT_EQ(jsonInt(inbox[i], "seq"), static_cast<std::int64_t>(i - 1));
            joined += data;
        }
        EXPECT_EQ(joined, whole);
    }
}

TEST_F(EngineStandinTest, DropAndCloseEndTheConnection)
{
    // 4001 lies in the range the WebSocket standard leaves to applications, so it cannot be
    // mistaken for a protocol close code.
    engine.script("a", {StandinStep::close(4001, QStringLiteral("go away"))});
    connectSocket();
    send(R"({"action":"a","request_id":"c1"})");
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(static_cast<int>(socket.closeCode()), 4001);
    EXPECT_EQ(socket.closeReason(), QStringLiteral("go away"));

    engine.script("b", {StandinStep::drop()});
    // Opens the same socket again, which also shows that closing one connection leaves the engine
    // able to accept the next.
    connectSocket();
    send(R"({"action":"b","request_id":"c2"})");
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    // Covers both halves, as the inbox is not cleared between them: neither request got an answer
    // before its connection ended.
    EXPECT_TRUE(inbox.empty());
}

TEST_F(EngineStandinTest, AnswersHeartbeatReadsRefusesAndNamesItsInstall)
{
    // From here on every answer checked below ends with `host_install_id`, errors included.
    engine.setHostInstallId("install-7");
    // c3 takes the first step and c4 the second. Both have the status "error"; extra members given
    // to refuse follow the error name.
    engine.script("set_theme",
                  {StandinStep::unregistered(), StandinStep::refuse("bad_theme", json::object{{"detail", "x"}})});
    connectSocket();
    send(R"({"action":"get_playback_state","request_id":"hb1"})");
    send(R"({"action":"get_engine_state","request_id":"f2"})");
    send(R"({"action":"set_theme","request_id":"c3"})");
    send(R"({"action":"set_theme","request_id":"c4"})");
    ASSERT_TRUE(waitUntil([&] { return inbox.size() == 4; }));
    EXPECT_EQ(
        encodeJson(inbox[0]),
        R"({"request_id":"hb1","status":"success","playback":{"source":"local_engine","is_playing":false,"current_downbeat":0.0,"bpm":129.97,"active_lane_id":"main"},"host_install_id":"install-7"})");
    // The text is split over adjacent literals that join without a gap. Its figures must fit
    // together: 4 compsegs give a last index of 3, and from playhead index 0 that leaves 3
    // remaining.
    EXPECT_EQ(
        encodeJson(inbox[1]),
        R"({"request_id":"f2","status":"success","state":{"audio_state":"ready","is_playing":false,"current_downbeat":0.0,)"
        R"("mix_limit":{"limit":120,"compseg_count":4,"last_index":3,"playhead_index":0,"compsegs_remaining":3,)"
        R"("near_limit":false,"at_limit":false,"at_end":false,"near_limit_window":8,"play_disabled_reason":null,)"
        R"("play_disabled_message":null}},"host_install_id":"install-7"})");
    EXPECT_EQ(
        encodeJson(inbox[2]),
        R"({"request_id":"c3","status":"error","error":"unregistered_connection","host_install_id":"install-7"})");
    EXPECT_EQ(encodeJson(inbox[3]),
              R"({"request_id":"c4","status":"error","error":"bad_theme","detail":"x","host_install_id":"install-7"})");
}

TEST_F(EngineStandinTest, SilenceRecordsButAnswersNothingAndHeldUpgradesNeverComplete)
{
    connectSocket();
    engine.setSilent(true);
    send(R"({"action":"get_playback_state","request_id":"hb1"})");
    // Silence may be lifted only once the engine has recorded the read. Lifted earlier, the read
    // could still be answered.
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("get_playback_state").size() == 1; }));
    engine.setSilent(false);
    send(R"({"action":"ping","request_id":"c2"})");
    ASSERT_TRUE(waitUntil([&] { return !inbox.empty(); }));
    // The ping was sent after the silenced read, so its answer marks the point by which an answer
    // to the read would be expected.
    ASSERT_EQ(inbox.size(), 1u) << "the silenced read stays unanswered";
    EXPECT_EQ(jsonString(inbox[0], "request_id"), "c2");

    engine.setHoldUpgrades(true);
    QWebSocket held;
    held.setProxy(QNetworkProxy::NoProxy);
    bool connected = false;
    QObject::connect(&held, &QWebSocket::connected, [&] { connected = true; });
    held.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.port())));
    // The upgrade must be in the engine's hands before holding is switched off below, or it could
    // complete like an ordinary one.
    ASSERT_TRUE(waitUntil([&] { return engine.heldUpgradeCount() == 1; }));
    // Nothing can show that a handshake never comes; a later one completing bounds the wait.
    QWebSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    // Applies to later handshakes only; the one already held stays held, and `probe` gets through.
    engine.setHoldUpgrades(false);
    probe.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.port())));
    ASSERT_TRUE(waitUntil([&] { return probe.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_FALSE(connected);
}

TEST_F(EngineStandinTest, UndoNamesTheLastVocalEditOnceAndTheTargetTempoReadsBack)
{
    connectSocket();
    // The empty case comes first: a fresh engine has no edit to name.
    EXPECT_EQ(jsonString(ask("undo_last_edit"), "code"), "nothing_to_undo");
    const json::object extend{{"lane", "line"},
                              {"rect_start_downbeat", 19.489},
                              {"rect_end_downbeat", 22.057},
                              {"clip_id", "avenue-of-engine-a10b6df9a23d"}};
    // A finished edit answers "completed", not the "success" of the default answer.
    EXPECT_EQ(jsonString(ask("extend_vocal_rect", extend), "status"), "completed");
    const json::object undone = ask("undo_last_edit");
    EXPECT_EQ(jsonString(undone, "status"), "completed");
    EXPECT_EQ(encodeJson(undone.at("undone")), R"({"kind":"extend"})");
    // The undo before used up the one edit, so a second undo is back at the empty case.
    EXPECT_EQ(jsonString(ask("undo_last_edit"), "code"), "nothing_to_undo");

    ask("set_target_bpm", json::object{{"target_bpm", 126.0}});
    // The text must read 126.0, so the tempo has to come back as a floating-point number and not
    // as the integer 126.
    EXPECT_EQ(encodeJson(ask("get_target_bpm").at("target_bpm")), "126.0");
}

// Sets up one file inside the client's folder, one beside it, a link from inside to the one beside
// it, and a crash report the desk made, then tries to upload and discard them.
TEST_F(EngineStandinTest, TheDiagnosticsDeskReadsOnlyBundlesOfTheClientsFolderAndItsOwnCrashReports)
{
    QTemporaryDir dir;
    const QString bundles = dir.filePath(QStringLiteral("bundles"));
    QDir().mkpath(bundles);
    auto desk = standin::installDiagnosticsAnswers(engine, bundles, dir.filePath(QStringLiteral("crashes")));
    // Every file gets the same three bytes, which the upload record is compared with later. A
    // failed ASSERT leaves only this lambda, not the test.
    const auto write = [](const QString &path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("zip");
    };
    write(bundles + QStringLiteral("/b.zip"));
    write(dir.filePath(QStringLiteral("elsewhere.zip")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere.zip")), bundles + QStringLiteral("/link.zip")));
    const QString crash = desk->makeCrashReport(QStringLiteral("mix-1.crash"));
    connectSocket();

    struct Case
    {
        const char *name;
        QString path;
        // Either the whole expected reply or the bare word bundle_missing, which makes the loop
        // check the `code` alone.
        std::string reply;
    };
    // The accepted cases come first because their references count up from DIAG-1. The climbing
    // path starts with the folder's own path and names an existing file, so comparing the
    // beginning of the text would not be enough to refuse it.
    const Case cases[] = {
        {"a bundle of the folder", bundles + QStringLiteral("/b.zip"),
         R"({"request_id":"r","status":"ok","ref":"DIAG-1"})"},
        {"its own crash report", crash, R"({"request_id":"r","status":"ok","ref":"DIAG-2"})"},
        {"outside the folder", dir.filePath(QStringLiteral("elsewhere.zip")), "bundle_missing"},
        {"climbing out", bundles + QStringLiteral("/../elsewhere.zip"), "bundle_missing"},
        {"a link out of the folder", bundles + QStringLiteral("/link.zip"), "bundle_missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inbox.clear();
        json::object frame{{"action", "upload_diagnostics"}, {"request_id", "r"}, {"zip_path", c.path.toStdString()}};
        send(encodeJson(frame));
        ASSERT_TRUE(waitUntil([&] { return !inbox.empty(); }));
        if (c.reply == "bundle_missing") {
            EXPECT_EQ(jsonString(inbox[0], "code"), "bundle_missing");
        } else
            EXPECT_EQ(encodeJson(inbox[0]), c.reply);
    }
    // Five requests leave two uploads: a refused path is not recorded.
    ASSERT_EQ(desk->uploads.size(), 2u);
    EXPECT_EQ(desk->uploads[0].bytes, "zip");

    // Discarding removes only what the engine made.
    inbox.clear();
    // Names both kinds of file in one request, so the bundle has to be passed over while the crash
    // report beside it is removed.
    json::object discard{
        {"action", "discard_crash_reports"},
        {"request_id", "d"},
        {"paths", json::array{json::value(crash.toStdString()), json::value(bundles.toStdString() + "/b.zip")}}};
    send(encodeJson(discard));
    ASSERT_TRUE(waitUntil([&] { return !inbox.empty(); }));
    EXPECT_FALSE(QFile::exists(crash));
    EXPECT_TRUE(QFile::exists(bundles + QStringLiteral("/b.zip")));

    // Feedback: a note over 8192 bytes is refused.
    inbox.clear();
    // 8193 bytes is the smallest size over the limit.
    send(
        encodeJson(json::object{{"action", "submit_feedback"}, {"request_id", "f"}, {"text", std::string(8193, 'x')}}));
    ASSERT_TRUE(waitUntil([&] { return !inbox.empty(); }));
    EXPECT_EQ(jsonString(inbox[0], "code"), "text_too_large");
}

// Step mode holds back each progress push until releaseScanStep lets it go, so the test can look
// at the inbox between any two of them.
TEST_F(EngineStandinTest, AStepModeScanReleasesOnePushAtATimeAndEndsTheOnboardingAsk)
{
    QTemporaryDir music;
    // The files are empty, so the scan can tell audio from the rest only by their names.
    for (const char *name : {"a.mp3", "b.flac", "notes.txt"}) {
        QFile file(music.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Both knobs are set before the scan starts: one makes the engine ask for onboarding, the
    // other holds the pushes.
    engine.setKnob("needs_library_onboarding", true);
    engine.setKnob("scan_step_mode", true);
    connectSocket();
    const auto scanPushes = [this] {
        return std::count_if(inbox.begin(), inbox.end(),
                             [](const json::object &f) { return jsonString(f, "event") == "scan_progress"; });
    };
    // Hides the fixture's ask and takes a complete frame. It returns whichever frame came last
    // without looking at the id, which works because scan pushes are held while it waits.
    const auto ask = [this](const std::string &frame) {
        const std::size_t before = inbox.size();
        send(frame);
        EXPECT_TRUE(waitUntil([&] { return inbox.size() > before; }));
        return inbox.back();
    };
    EXPECT_EQ(jsonBool(ask(R"({"action":"get_engine_capabilities","request_id":"c1"})"), "needs_library_onboarding"), true);
    const json::object started = ask(R"({"action":"scan_and_match_library","request_id":"c2","wait":false,"directory":")"
                                     + music.path().toStdString() + R"("})");
    EXPECT_EQ(jsonString(started, "status"), "started");
    EXPECT_EQ(scanPushes(), 0) << "held until released";

    std::vector<std::string> stages;
    // Ends when releaseScanStep reports that nothing is left to release.
    while (engine.releaseScanStep()) {
        // `stages` holds one entry per push seen so far, so before the first release it is empty
        // and one push is enough to go on.
        ASSERT_TRUE(waitUntil([&] { return static_cast<std::size_t>(scanPushes()) > stages.size(); }));
        EXPECT_EQ(static_cast<std::size_t>(scanPushes()), stages.size() + 1) << "one push per release";
        // Searches from the back for the newest push, in case a frame of another kind arrived
        // after it.
        for (auto it = inbox.rbegin(); it != inbox.rend(); ++it) {
            if (jsonString(*it, "event") == "scan_progress") {
                stages.emplace_back(*jsonString(*it, "stage"));
                break;
            }
        }
    }
    // front() below needs at least one entry.
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "started");
    // Three files lie in the folder, but notes.txt gets no push of its own.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "progress"), 2) << "the two audio files only";
    EXPECT_NE(std::find(stages.begin(), stages.end(), "completed"), stages.end());
    // The same question was answered true before the scan, so the completed scan is what ended the
    // onboarding.
    EXPECT_EQ(jsonBool(ask(R"({"action":"get_engine_capabilities","request_id":"c3"})"), "needs_library_onboarding"), false);
    const json::object status = ask(R"({"action":"get_scan_status","request_id":"c4"})");
    EXPECT_EQ(jsonBool(status, "running"), false);
    ASSERT_NE(jsonObject(status, "summary"), nullptr);
    // Agrees with the two progress pushes: 2 of the 3 files count.
    EXPECT_EQ(jsonMember(*jsonObject(status, "summary"), "localized")->as_int64(), 2);
}
