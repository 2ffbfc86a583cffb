// The onboarding wizard in the gallery: the folder screen (local, remote, resume, pack-first), the
// progress screens, the summaries and the no-music and error screens, wide and narrow.
#include "gallery_support.h"
#include "kit/json.h"
#include "state/library/scan_library_store.h"
#include "support/virtual_clock.h"
#include "support/widgets/first_pack_fakes.h"
#include "widgets/onboarding/onboarding_wizard.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Renders the onboarding wizard in each state it is given, once per size in this table. A test
// lists named states, each with a function that feeds a scan store; renderStates builds a new
// store, clock and wizard for every picture, shows the wizard, feeds the store, renders and tears
// it all down. Nothing is shared between pictures, so the order of the states does not matter. The
// feeds mostly replay scan progress events, and some record engine capabilities or a finished
// summary instead.
const std::pair<const char *, QSize> kSizes[] = {{"wide", QSize(1280, 800)}, {"narrow", QSize(420, 860)}};

// Parsing throws on malformed text, and as_object throws when the text is not an object, so a
// mistyped literal fails the test instead of drawing a wrong picture.
json::object objectOf(std::string_view text)
{
    return boost::json::parse(text).as_object();
}

/// Feeds the store the pushes of one scan, as the link routes them.
void push(ScanLibraryStore &store, std::initializer_list<std::string_view> events)
{
    // Frames are delivered in list order. The literals leave out the event name and the id, which
    // are added here; the shared id makes all frames of a state belong to one scan.
    for (std::string_view e : events) {
        json::object frame = objectOf(e);
        frame["event"] = "scan_progress";
        frame["progress_event_id"] = "scan-1";
        store.handleProgressEvent(frame);
    }
}

// Opening event for a scan of 240 files; the later counts in most states are fractions of that
// total.
const std::string_view kStarted = R"({"stage":"started","total":240,"files_found":240,"directory":"/home/you/Music"})";

// One picture pair. The feed is called unchecked, so a state that needs no data still has to
// supply a function that does nothing. An empty localFilesystem is a third case beside true and
// false: "remote" passes false, while "pack-first" passes nullopt only to reach withPack.
struct GalleryState
{
    const char *name;
    std::function<void(ScanLibraryStore &)> feed;
    std::optional<bool> localFilesystem = std::nullopt;
    bool withPack = false;
};

// Draws every state at every size, so the four folder states give eight pictures. The wizard gets
// plain pointers to locals declared above it, which have to outlive it.
void renderStates(const char *screen, const std::vector<GalleryState> &states)
{
    for (const GalleryState &s : states) {
        for (const auto &[sizeName, size] : kSizes) {
            VirtualClock clock;
            ScanLibraryStore store;
            FakeFirstPackFactory packs;
            // Set before the controller is made, so that the script is in place by then.
            packs.script = [](FakeFirstPackController &c) { c.setPlaces({FirstPackPlace::FirstScreen}); };
            const FirstPackFactory factory = packs.factory();
            // Declared outside the condition because the wizard keeps only a raw pointer; it stays
            // empty for states without a pack.
            std::unique_ptr<FirstPackController> controller;
            OnboardingWizardInputs in;
            in.progress = &store;
            in.onScan = [](const QString &) {};
            in.onDone = [] {};
            // The co_return makes this a coroutine that finishes at once.
            in.onMixMyMusic = []() -> QCoro::Task<> { co_return; };
            in.localFilesystem = s.localFilesystem;
            in.posture = QStringLiteral("fast_start");
            if (s.withPack) {
                controller = factory.makeController({});
                in.firstPack = controller.get();
            }
            OnboardingWizardServices services;
            services.clock = &clock;
            services.firstPackPanels = &factory;
            // Every folder counts as existing, so the invented paths in the feeds give the same
            // picture on every machine.
            services.folderExists = [](const QString &) { return true; };
            WidgetHarness harness;
            auto *wizard = new OnboardingWizard(std::move(in), std::move(services));
            harness.show(wizard, size);
            // The feed runs after the wizard is shown, so the wizard has to follow the store's
            // changes as it would during a real scan.
            s.feed(store);
            // Produces names such as "onboarding-folder-local-wide".
            render(wizard, QStringLiteral("onboarding-%1-%2-%3").arg(QString::fromUtf8(screen), QString::fromUtf8(s.name),
                                                                      QString::fromUtf8(sizeName)));
            // The window goes first, so the controller is still usable while the wizard is being
            // destroyed; only then is it disposed.
            delete harness.window();
            if (controller)
                controller->dispose();
        }
    }
}

} // namespace

TEST(OnboardingGallery, FolderScreen)
{
    renderStates("folder", {
                               {"local", [](ScanLibraryStore &) {}},
                               {"remote", [](ScanLibraryStore &) {}, false},
                               {"resume",
                                [](ScanLibraryStore &s) {
                                    // An interrupted library is reported through the engine's
                                    // capabilities, not through scan events: 37 files are still
                                    // pending in the folder.
                                    s.recordEngineCapabilities(objectOf(
                                        R"({"library_resume_pending":37,"library_resume_directory":"/home/you/Music"})"));
                                }},
                               {"pack-first", [](ScanLibraryStore &) {}, std::nullopt, true},
                           });
}

TEST(OnboardingGallery, ProgressScreens)
{
    renderStates("scanning", {
                                 {"counting",
                                  [](ScanLibraryStore &s) {
                                      // 96 of 240 files is 40 percent. The long file name also has
                                      // to fit the 420-wide window.
                                      push(s, {kStarted,
                                               R"({"stage":"progress","index":96,"total":240,"file":"Artist/Album/04 A long song title that goes on.flac"})"});
                                  }},
                             });
    renderStates(
        "preparing",
        {
            {"estimate",
             [](ScanLibraryStore &s) {
                 // 40 of 240 files are prepared, and the estimate runs from 1800 to 5400 seconds,
                 // that is 30 to 90 minutes. It is marked partial, with 12 steps not yet timed.
                 push(s, {kStarted,
                          R"({"stage":"localize_progress","index":40,"total":240,"file":"Song 40.mp3","prepare_done":40,
                              "prepare_total":240,"prepare_eta_low_seconds":1800,"prepare_eta_high_seconds":5400,
                              "prepare_eta_partial":true,"prepare_untimed_steps":12,"prepare_separation_unmeasured":true})"});
             }},
            {"failures",
             [](ScanLibraryStore &s) {
                 push(s, {kStarted});
                 // Index, done and failed rise together, so after the fifth event 5 of 240 files
                 // are done and all 5 have failed.
                 for (int i = 1; i <= 5; ++i) {
                     // Built by hand because the values change on each pass; it therefore has to
                     // carry the event name and scan id that push would add.
                     json::object e{{"stage", "localize_progress"}, {"index", i},        {"total", 240},
                                    {"file", "Broken " + std::to_string(i) + ".mp3"},     {"result_status", "error"},
                                    {"error_message", "decode failed"},                   {"failure_kind", "out_of_memory"},
                                    {"prepare_done", i},                                  {"prepare_total", 240},
                                    {"prepare_failed", i},                                {"event", "scan_progress"},
                                    {"progress_event_id", "scan-1"}};
                     s.handleProgressEvent(e);
                 }
             }},
            {"escalation",
             [](ScanLibraryStore &s) {
                 // The run of 8 failures is stated in a single event, with no separate failure
                 // events before it.
                 push(s, {kStarted, R"({"stage":"localize_started","localizable":240})",
                          R"({"stage":"prepare_failures_repeating","consecutive_failures":8,"failure_kind":"runtime_broken",
                              "message":"Preparing keeps failing: the separation model could not load."})"});
             }},
            {"deferral",
             [](ScanLibraryStore &s) {
                 push(s, {kStarted, R"({"stage":"localize_started","localizable":240})",
                          R"({"stage":"localize_deferred"})"});
             }},
        });
}

TEST(OnboardingGallery, EndScreens)
{
    renderStates(
        "summary",
        {
            {"ready",
             [](ScanLibraryStore &s) {
                 // The 180 matched and 60 localized files add up to the 240 scanned. The ready
                 // count equals the localized files, and the pending backfill equals the matched
                 // ones.
                 push(s, {kStarted, R"({"stage":"completed","scanned":240,"matched":180,"localized":60,"cataloged":20,
                                       "errors":2,"ready_to_mix":60,"backfill_pending":180,"backfill_running":true})"});
             }},
            {"shortfall",
             [](ScanLibraryStore &s) {
                 push(s, {kStarted, R"({"stage":"completed","scanned":12,"localized":12,"matched":12})"});
             }},
            {"stopped-early",
             [](ScanLibraryStore &s) {
                 // 14 localized and 226 remaining make up the 240 scanned.
                 push(s, {kStarted, R"({"stage":"completed","scanned":240,"localized":14,"stopped_reason":"disk_full",
                                       "stopped_remaining":226,"stopped_fault_kind":"disk_full","message":"No space left"})"});
             }},
            {"systemic",
             [](ScanLibraryStore &s) {
                 push(s, {kStarted});
                 // The result arrives as a recorded summary here, without a completed event. All
                 // three errors have the same text, and only the last one carries a remedy.
                 s.recordSummary(objectOf(R"({"status":"success","scanned":240,"localized":0,"errors":3,"analyze_errors":[
                     {"file":"a.mp3","error":"ImportError: torch not found"},
                     {"file":"b.mp3","error":"ImportError: torch not found"},
                     {"file":"c.mp3","error":"ImportError: torch not found","remedy":"Reinstall Tavolune."}]})"));
             }},
        });
    renderStates("no-music", {{"empty-folder", [](ScanLibraryStore &s) {
                                   // The scan starts with zero files and completes without any
                                   // counts.
                                   push(s, {R"({"stage":"started","total":0,"files_found":0,"directory":"/home/you/Empty"})",
                                            R"({"stage":"completed"})"});
                               }}});
    renderStates(
        "error",
        {
            {"disk",
             [](ScanLibraryStore &s) {
                 // 9663676416 bytes needed is 9 GiB and 1073741824 free is 1 GiB, so the drive is
                 // 8 GiB short.
                 push(s, {kStarted, R"({"stage":"error","code":"insufficient_disk","message":"Not enough free space on the music drive.",
                                       "needed_bytes":9663676416,"free_bytes":1073741824,"directory":"/home/you/Music"})"});
             }},
            {"config",
             [](ScanLibraryStore &s) {
                 push(s, {kStarted, R"({"stage":"error","code":"cloud_unauthorized","message":"401 from lookup"})"});
             }},
            {"cloud",
             [](ScanLibraryStore &s) {
                 // This scan ends with completed, not with an error event; the failure shows only
                 // in cloud_error being equal to the 240 files scanned.
                 push(s, {kStarted, R"({"stage":"completed","scanned":240,"cloud_error":240})"});
             }},
        });
}
