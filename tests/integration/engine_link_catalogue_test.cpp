// Every action of the catalogue against the stand-in over loopback: each gets its answer in time.

#include "wired_standin_link.h"

#include "kit/fatal_handler.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

/// A call's end: done, and the failure text when it failed.
struct Ended
{
    // Set last, so a test that sees it true can read the error text; an empty text then stands for
    // success.
    bool done = false;
    std::string error;
};

// Awaits a call to its end and records the outcome in the shared result instead of letting a
// failure escape. The call's own result is dropped, so one helper serves tasks of different types.
// Both arguments are taken by value because the coroutine frame must hold them while it is
// suspended.
template<class T>
QCoro::Task<> awaitEnd(QCoro::Task<T> task, std::shared_ptr<Ended> out)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        out->error = e.what();
    }
    out->done = true;
}

// Starts a call without waiting for it and hands back the record that awaitEnd fills. The test
// polls done through waitUntil, which keeps the test body an ordinary function rather than a
// coroutine.
template<class T>
std::shared_ptr<Ended> run(QCoro::Task<T> task)
{
    // Owned by the coroutine as well as the caller, so a test that stops at a failed assertion
    // leaves no dangling target for a late answer.
    auto out = std::make_shared<Ended>();
    fireAndForget(awaitEnd(std::move(task), out));
    return out;
}

/// The link wired to its stores, hydrating on every host connection as the root gate does, and
/// settled before a test calls anything.
class EngineCatalogueIntegration : public WiredStandinLink
{
protected:
    // The engine listens before the link dials, and the stores and the connect hook are in place
    // by then too, so the first connection is already hydrated through them. A failed assertion
    // here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        stores.wire(link);
        hydrateOnConnect();
        dial();
        // Keeps the hydration's own traffic apart from a test's requests. The boot state test
        // below depends on it, as it changes the engine's boot state only after this first
        // hydration.
        ASSERT_TRUE(waitUntil([&] { return settled(1); }));
    }
};

// Calls run one at a time over one connection, each awaited before the next starts. Later rows
// name what earlier rows made: Friday is renamed to Sat, then Sat is duplicated and deleted; New
// is created, filled, reordered, renamed to Old and deleted. Keep that order when adding rows.
TEST_F(EngineCatalogueIntegration, EveryRequestMethodGetsItsAnswer)
{
    using L = WebSocketService;
    const QString clip = QStringLiteral("clip-1");
    // The methods return tasks with different results, so each lambda passes its task through run
    // and the table can hold one function type. The text only names the row in a failure.
    const std::vector<std::pair<const char *, std::function<std::shared_ptr<Ended>(L &)>>> calls{
        {"restore", [&](L &l) { return run(l.sendRestoreVocalSegment(1, clip, 0)); }},
        {"reject", [&](L &l) { return run(l.sendRejectVocalSegment(1, clip, 0)); }},
        {"undo", [](L &l) { return run(l.requestUndoLastEdit()); }},
        {"advance", [](L &l) { return run(l.sendAdvanceMashupVocal(1, std::nullopt, QStringLiteral("line"))); }},
        {"secondary main", [](L &l) { return run(l.requestSwitchToSecondaryMain(1, 1)); }},
        {"extend rect",
         [&](L &l) {
             return run(l.requestExtendVocalRect({QStringLiteral("line"), 0, 4, clip}));
         }},
        {"dismiss rect",
         [&](L &l) {
             return run(l.requestDismissVocalRect({QStringLiteral("line"), 0, 4, clip}));
         }},
        {"extend forward", [](L &l) { return run(l.sendExtendMixForward(1)); }},
        {"selected vocals", [](L &l) { return run(l.sendSetCompsegSelectedVocals(1, {0})); }},
        {"swap",
         [&](L &l) {
             return run(l.sendSwapSegmentref({1, QStringLiteral("main"), clip}));
         }},
        {"alternatives", [](L &l) { return run(l.sendGetSegmentrefAlternatives(1, QStringLiteral("main"))); }},
        {"regenerate", [](L &l) { return run(l.requestRegenerateCompseg(1)); }},
        {"apply alternative", [](L &l) { return run(l.requestApplyCompsegAlternative(QStringLiteral("regen-1"), 1)); }},
        {"keep original", [](L &l) { return run(l.requestKeepOriginalCompseg(QStringLiteral("regen-1"))); }},
        {"start",
         [](L &l) {
             return run(l.requestStartMix({{QStringLiteral("Road")}, {QStringLiteral("Voices")}}));
         }},
        {"rebuild",
         [](L &l) {
             return run(l.requestRebuildMix({{QStringLiteral("Road")}, {QStringLiteral("Voices")}}));
         }},
        {"rebuild seeded",
         [&](L &l) {
             return run(l.requestRebuildMixWithSeed(clip, {{QStringLiteral("Road")}, {}}));
         }},
        {"load", [](L &l) { return run(l.requestLoadMix(QStringLiteral("Friday"))); }},
        {"rename", [](L &l) { return run(l.requestRenameMix(QStringLiteral("Friday"), QStringLiteral("Sat"))); }},
        {"duplicate", [](L &l) { return run(l.requestDuplicateMix(QStringLiteral("Sat"))); }},
        {"delete", [](L &l) { return run(l.requestDeleteMix(QStringLiteral("Sat"))); }},
        {"list", [](L &l) { return run(l.requestListMixes()); }},
        {"overview", [](L &l) { return run(l.sendGetMixOverview()); }},
        {"status", [](L &l) { return run(l.requestGetMixStatus()); }},
        {"drops", [](L &l) { return run(l.requestGetQueuedDrops()); }},
        {"requests", [](L &l) { return run(l.getRequests(QStringLiteral("main"))); }},
        {"request page", [](L &l) { return run(l.getRequestPageState()); }},
        {"add request", [&](L &l) { return run(l.addRequest(clip, QStringLiteral("main"))); }},
        {"remove request", [&](L &l) { return run(l.removeRequest(clip, QStringLiteral("main"))); }},
        {"collection", [](L &l) { return run(l.getCollectionState(QStringLiteral("main"))); }},
        {"recording", [](L &l) { return run(l.requestSaveRecording()); }},
        {"setlist", [](L &l) { return run(l.requestExportSetlist()); }},
        {"query", [](L &l) { return run(l.sendQueryClips(json::object{})); }},
        {"library", [](L &l) { return run(l.sendGetLibraryWithFeatures()); }},
        {"readiness", [](L &l) { return run(l.getReadiness()); }},
        {"scan", [](L &l) { return run(l.sendScanAndMatchLibrary(QStringLiteral("Music"))); }},
        {"scan status", [](L &l) { return run(l.getScanStatus()); }},
        {"processing", [](L &l) { return run(l.requestCatalogProcessingState()); }},
        {"stop processing", [](L &l) { return run(l.sendStopCatalogProcessing()); }},
        {"process now", [](L &l) { return run(l.sendProcessNow()); }},
        {"reanalysis", [&](L &l) { return run(l.sendCloudFullReanalysis({clip}, false)); }},
        {"reanalysis check", [&](L &l) { return run(l.sendCloudFullReanalysisCheck({clip})); }},
        {"kind", [&](L &l) { return run(l.sendSetClipKind(clip, QStringLiteral("main"))); }},
        {"metadata", [&](L &l) { return run(l.sendSetClipMetadataEdit(clip, {})); }},
        {"tags", [&](L &l) { return run(l.sendSetClipTags(clip, {})); }},
        {"hidden", [&](L &l) { return run(l.sendSetClipHidden(clip, false)); }},
        {"rating", [&](L &l) { return run(l.sendSetClipRating(clip, 3)); }},
        {"transcribe", [&](L &l) { return run(l.requestTranscribeClip(clip)); }},
        {"preview", [&](L &l) { return run(l.requestPreviewClip(clip)); }},
        {"stop preview", [](L &l) { return run(l.requestStopClipPreview()); }},
        {"playlists", [](L &l) { return run(l.listPlaylistsReply()); }},
        {"active", [](L &l) { return run(l.getActivePlaylists(QStringLiteral("main"))); }},
        {"set playlists", [](L &l) { return run(l.setPlaylists({QStringLiteral("Road")}, QStringLiteral("main"))); }},
        {"playlist ids", [](L &l) { return run(l.getPlaylistClipIds(QStringLiteral("Road"))); }},
        {"create", [](L &l) { return run(l.requestCreatePlaylist(QStringLiteral("New"))); }},
        {"snapshot", [&](L &l) { return run(l.requestCreatePlaylistSnapshot(QStringLiteral("Snap"), {clip})); }},
        {"add clip", [&](L &l) { return run(l.requestAddClipToPlaylist(QStringLiteral("New"), clip)); }},
        {"remove clip", [&](L &l) { return run(l.requestRemoveClipFromPlaylist(QStringLiteral("New"), clip)); }},
        {"update", [&](L &l) { return run(l.requestUpdatePlaylist(QStringLiteral("New"), {clip})); }},
        {"reorder", [&](L &l) { return run(l.requestReorderPlaylist(QStringLiteral("New"), {clip})); }},
        {"rename playlist",
         [](L &l) { return run(l.requestRenamePlaylist(QStringLiteral("New"), QStringLiteral("Old"))); }},
        {"delete playlist", [](L &l) { return run(l.requestDeletePlaylist(QStringLiteral("Old"))); }},
        {"themed",
         [](L &l) {
             return run(
                 l.requestAddThemedClips({QStringLiteral("Road"), QStringLiteral("rain"), QStringLiteral("main"), 3}));
         }},
        {"filter", [](L &l) { return run(l.setContentFilterStrength(0.7)); }},
        {"variety", [](L &l) { return run(l.getVariety()); }},
        {"english", [](L &l) { return run(l.setPreferEnglish(false)); }},
        {"quality", [](L &l) { return run(l.getMixQuality()); }},
        {"gain", [](L &l) { return run(l.setMasterGain(-2)); }},
        {"tempo", [](L &l) { return run(l.setTargetBpm(120.0)); }},
        {"posture", [](L &l) { return run(l.getProcessingPosture()); }},
        {"set posture", [](L &l) { return run(l.setProcessingPosture({.pinMainOnly = true})); }},
        {"audio health", [](L &l) { return run(l.getAudioHealth()); }},
        {"reconnect audio", [](L &l) { return run(l.reconnectAudio()); }},
        {"worker", [](L &l) { return run(l.workerOp(QStringLiteral("analysis"), QStringLiteral("restart"))); }},
        {"mix worker", [](L &l) { return run(l.requestStartMixWorker()); }},
        {"fleet", [](L &l) { return run(l.getFleetStatus()); }},
        {"update check", [](L &l) { return run(l.requestUpdateCheck()); }},
        {"boot state", [](L &l) { return run(l.hydrateFromBootState()); }},
        {"account", [](L &l) { return run(l.requestAccountStatus()); }},
        {"token", [](L &l) { return run(l.requestAccountAccessToken()); }},
        {"sign-in", [](L &l) { return run(l.requestAccountBeginDeviceSignin()); }},
        {"sign out", [](L &l) { return run(l.requestAccountSignOut()); }},
        {"pair challenge", [](L &l) { return run(l.getPairChallenge(QStringLiteral("p-1"))); }},
        {"paired", [](L &l) { return run(l.getPairedDevices()); }},
        {"revoke", [](L &l) { return run(l.revokePairings()); }},
        {"wifi", [](L &l) { return run(l.getWifiQrPayloads()); }},
        {"media token", [](L &l) { return run(l.getMediaToken()); }},
        {"feedback", [](L &l) { return run(l.submitFeedback(QStringLiteral("good"))); }},
        {"crash reports", [](L &l) { return run(l.listCrashReports()); }},
        {"discard", [](L &l) { return run(l.discardCrashReports({QStringLiteral("crash/mix-1.crash")})); }},
        {"diagnostics", [](L &l) { return run(l.uploadDiagnostics(QStringLiteral("diag.zip"))); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        auto ended = call(link);
        // Fatal, so a call that does not end stops the test here and the rows after it are not
        // tried.
        ASSERT_TRUE(waitUntil([&] { return ended->done; })) << "no answer";
        // A narrower check than the next one: a text containing "timed out" fails both, while
        // another error, such as a refusal, fails only the next. The pair tells a silent engine
        // from one that answered badly.
        EXPECT_EQ(ended->error.find("timed out"), std::string::npos) << ended->error;
        EXPECT_EQ(ended->error, "");
    }
}

/// A request as a store sends it and what the answer holds; rows run in order against one engine.
struct StoreRow
{
    // JSON text of one object, action included; it is parsed for its row and handed to sendRequest
    // directly, without a typed method of the link.
    const char *request;
    std::chrono::milliseconds timeout;
    // The exact status text. A row may expect "error": a refusal is an answer here, not a failed
    // call.
    const char *status;
    /// A member of the answer and its value as JSON text ("" checks nothing more).
    const char *member = "";
    // Compared with the encoded member character for character, so a string keeps its quotation
    // marks and a list must match in key order and spacing. Set it whenever member is set, since
    // no JSON value encodes to an empty text.
    const char *value = "";
};

TEST_F(EngineCatalogueIntegration, TheRowsStoresSendThemselvesGetAnswersOfTheShapeTheyRead)
{
    using namespace std::chrono_literals;
    // Several rows depend on earlier ones. The first removal of Music/Live Sets succeeds and
    // leaves only Music, so the same request again is refused; switching guests off still shows in
    // the last row; the join secret goes from join-secret-1 to join-secret-2. Moving or removing a
    // row can therefore change what others should expect.
    const StoreRow rows[] = {
        // Music folders: a removal answers the list without it; a folder not listed is refused.
        {R"({"action":"get_music_folders"})", 10s, "success", "not_added", "0"},
        {R"({"action":"remove_music_folder","folder":"Music/Live Sets"})", 10s, "success", "folders",
         R"([{"path":"Music","songs":18,"not_in_library":0,"error":null}])"},
        {R"({"action":"remove_music_folder","folder":"Music/Live Sets"})", 10s, "error", "code",
         R"("folder_not_listed")"},
        {R"({"action":"get_missing_files","refresh":true})", 10s, "success", "count", "1"},
        // Song packs on the host: a manifest that cannot be read is refused; the sampler is switched off.
        {R"({"action":"list_host_collections"})", 60s, "success"},
        {R"({"action":"install_host_collection","manifest_path":"/packs/m.json","objects_dir":"/packs/o","manifest_sha256":"a1b2c3d4e5f6"})",
         1800s, "error", "code", R"("invalid_pack")"},
        {R"({"action":"set_host_collection_enabled","collection_id":"sampler","enabled":false})", 60s, "success"},
        {R"({"action":"uninstall_host_collection","collection_id":"pack-a1b2c3d4"})", 1800s, "success"},
        {R"({"action":"set_host_collection_enabled","collection_id":"pack-a1b2c3d4","enabled":true})", 60s, "error",
         "code", R"("not_installed")"},
        // Guest access: every success carries the whole state.
        {R"({"action":"get_guest_access_state"})", 10s, "success", "join_secret", R"("join-secret-1")"},
        {R"({"action":"set_guests_allowed","allowed":false})", 10s, "success", "guests_allowed", "false"},
        {R"({"action":"regen_join_secret"})", 10s, "success", "join_secret", R"("join-secret-2")"},
        {R"({"action":"get_guest_access_state"})", 10s, "success", "guests_allowed", "false"},
    };
    for (const StoreRow &row : rows) {
        SCOPED_TRACE(row.request);
        auto out = std::make_shared<json::object>();
        // The lambda captures nothing and takes all it needs as parameters: a coroutine's
        // parameters are kept in its frame, but captures live in the lambda object, a temporary
        // that is gone at the end of this statement while the call may still be suspended.
        auto ended = run([](WebSocketService &l, json::object request, std::chrono::milliseconds timeout,
                            std::shared_ptr<json::object> into) -> QCoro::Task<int> {
            *into = co_await l.sendRequest(std::move(request), timeout);
            co_return 0;
        }(link, parseJson(row.request)->as_object(), row.timeout, out));
        ASSERT_TRUE(waitUntil([&] { return ended->done; })) << "no answer";
        // Holds for the rows that expect an error too: the link hands a refusal back as an answer
        // with its status and code, and does not throw. Fatal because out stays empty when the
        // call failed.
        ASSERT_EQ(ended->error, "");
        EXPECT_EQ(jsonString(*out, "status"), row.status);
        // Tests the first character: rows without a member hold "" and stop at the status, as
        // list_host_collections does.
        if (*row.member) {
            const json::value *member = out->if_contains(row.member);
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(encodeJson(*member), row.value);
        }
    }
}

// Hydrates again on a connection that SetUp has already hydrated, now with two bands held back by
// the engine. The call returns the bands it could fill, and the link keeps the names of those left
// to separate reads.
TEST_F(EngineCatalogueIntegration, APartialBootStateLeavesItsPendingBandsToTheirOwnReads)
{
    engine.setBootStatePending({"readiness", "queued_drops"});
    std::set<QString> bands;
    auto ended = run([](WebSocketService &l, std::set<QString> *into) -> QCoro::Task<int> {
        *into = co_await l.hydrateFromBootState();
        co_return 0;
    }(link, &bands));
    // The error text needs no check of its own: a failed call leaves bands empty, and the
    // comparison below then fails.
    ASSERT_TRUE(waitUntil([&] { return ended->done; }));
    // The two results do not overlap: mix_status and playlists came with the boot state, the other
    // two did not. The set ignores order, but the list must keep the order given to the engine.
    EXPECT_EQ(bands, (std::set<QString>{QStringLiteral("mix_status"), QStringLiteral("playlists")}));
    EXPECT_EQ(link.bootStatePending(), (QStringList{QStringLiteral("readiness"), QStringLiteral("queued_drops")}));
}

} // namespace
