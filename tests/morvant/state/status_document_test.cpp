/*
 * Checks the JSON status document built from a HelperState, and the copy table that supplies its
 * step labels. Each document test fills a state by hand, passes it through StatusDocument::make,
 * and compares either the encoded text or single fields. The whole-text comparisons pin the key
 * order, the nulls and the escaping, while the case tables pin which phases let progress or a
 * failure through. The last test reads MorvantCopy directly, because a step's label is looked up
 * there by the key the driver sends.
 */
#include "core/copy/morvant_copy.h"
#include "core/http/sorted_json.h"
#include "core/state/helper_state.h"
#include "core/state/status_document.h"

#include <boost/json/value.hpp>

#include <gtest/gtest.h>

namespace {

// The three ports differ so that a swapped field shows up in a comparison. 6791 appears in none of
// the expected documents: the audio engine's port is not served.
LaunchSpec spec()
{
    LaunchSpec s;
    s.version = "2.4.0";
    s.port = 6789;
    s.audioEnginePort = 6791;
    s.imagePort = 6790;
    return s;
}

// The label "Fetching libs" deliberately differs from the table's wording, so a test can tell
// whether a document's label came from the table or from the driver.
DriverProgress progress(const std::string &key)
{
    return DriverProgress{3, 6, key, "Fetching libs", 0.5};
}

// Runs the full path from state to text. The helper version and the login flag are fixed here, so
// callers vary just the state and the app version.
std::string served(const HelperState &state, std::optional<std::string> appVersion = std::nullopt)
{
    return *encodeSortedJson(StatusDocument::make(state, "1.0.0", std::move(appVersion), true).toJson());
}

} // namespace

TEST(StatusDocument, FirstDocumentWritesEveryKeyInOrder)
{
    // Values that are not set are written as null instead of being left out, so a reader finds the
    // same sixteen keys here and in the filled document. Notices differ: with none, the value is
    // an empty array.
    EXPECT_EQ(served(HelperState{}),
              R"({"app_version":null,"engine_version":null,"failure_class":null,"fraction":null,)"
              R"("helper_version":"1.0.0","image_port":null,"label":null,"label_key":null,"message":null,)"
              R"("notices":[],"open_at_login":true,"phase":"starting","port":null,"schema":1,"step":null,)"
              R"("steps":null})");
}

TEST(StatusDocument, FilledDocument)
{
    HelperState state;
    state.phase = Phase::Updating;
    state.progress = progress("mac.engine_menu.setup_step_3");
    state.spec = spec();
    // Of the notice's four values, the code and the message reach the document; the severity and
    // the flag do not. The slash is there to show that the encoder writes it as \/ in the text.
    state.notices = {DriverNotice{"slow/disk", "warning", true, "Slow disk"}};
    EXPECT_EQ(served(state, "3.1.0"),
              R"({"app_version":"3.1.0","engine_version":"2.4.0","failure_class":null,"fraction":0.5,)"
              R"("helper_version":"1.0.0","image_port":6790,"label":"Downloading the engine's libraries",)"
              R"("label_key":"mac.engine_menu.setup_step_3","message":null,)"
              R"("notices":[{"code":"slow\/disk","message":"Slow disk"}],"open_at_login":true,)"
              R"("phase":"updating","port":6789,"schema":1,"step":3,"steps":6})");
}

// The mapping loses information: Checking and Starting both read "starting", and Stopping, Stopped
// and Uninstalling all read "stopped".
TEST(StatusDocument, MapsNinePhasesOntoSixWireNames)
{
    const std::vector<std::pair<Phase, std::string>> table = {
        {Phase::Checking, "starting"}, {Phase::SettingUp, "setting_up"}, {Phase::Updating, "updating"},
        {Phase::Starting, "starting"}, {Phase::Running, "running"},      {Phase::Stopping, "stopped"},
        {Phase::Stopped, "stopped"},   {Phase::Failed, "failed"},        {Phase::Uninstalling, "stopped"},
    };
    for (const auto &[phase, wire] : table) {
        HelperState state;
        state.phase = phase;
        // The internal phase name is printed on a mismatch, since the wire name alone would not
        // say which row failed.
        EXPECT_EQ(StatusDocument::make(state, "1", std::nullopt, false).phase, wire) << phaseName(phase);
    }
}

TEST(StatusDocument, ProgressAndFailureShowOnlyInTheirPhases)
{
    // The driver's code "disk_full" is what later appears as the failure class, and its sentence
    // as the message.
    const HelperFailure setupFailure = HelperFailure::setup(DriverResult{
        "first_launch", false, std::nullopt, "disk_full", "The disk is full.", std::nullopt, std::nullopt, {}});
    // Progress and failure are the inputs put into the state; the four fields after them are what
    // the document must show, with an empty optional meaning the field is absent.
    struct Case
    {
        const char *name;
        Phase phase;
        std::optional<DriverProgress> progress;
        std::optional<HelperFailure> failure;
        std::optional<int> step;
        std::optional<std::string> label;
        std::optional<std::string> failureClass;
        std::optional<std::string> message;
    };
    // The step number comes from the progress and not from its key: the setup_step_9 row still
    // expects step 3. That key is missing from the copy table, so the driver's own label is used.
    const std::vector<Case> cases = {
        {"checking hides progress", Phase::Checking, progress("mac.engine_menu.setup_step_1"), {}, {}, {}, {}, {}},
        {"setting up before any progress", Phase::SettingUp, {}, {}, {}, {}, {}, {}},
        {"a known key gives the table's text",
         Phase::SettingUp,
         progress("mac.engine_menu.setup_step_3"),
         {},
         3,
         "Downloading the engine's libraries",
         {},
         {}},
        {"an unknown key gives the driver's label",
         Phase::Updating,
         progress("mac.engine_menu.setup_step_9"),
         {},
         3,
         "Fetching libs",
         {},
         {}},
        {"running hides stale progress", Phase::Running, progress("mac.engine_menu.setup_step_3"), {}, {}, {}, {}, {}},
        {"a setup failure carries its message",
         Phase::Failed,
         {},
         setupFailure,
         {},
         {},
         "disk_full",
         "The disk is full."},
        {"an uninstall failure wrapping it too",
         Phase::Failed,
         {},
         HelperFailure::duringUninstall(setupFailure),
         {},
         {},
         "disk_full",
         "The disk is full."},
        {"an invalid launch spec has no message",
         Phase::Failed,
         {},
         HelperFailure::launchSpecInvalid("badJSON"),
         {},
         {},
         "launch_spec_invalid",
         {}},
        {"stopped hides a held failure", Phase::Stopped, {}, setupFailure, {}, {}, {}, {}},
        {"uninstalling hides a held failure", Phase::Uninstalling, {}, setupFailure, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HelperState state;
        state.phase = c.phase;
        state.progress = c.progress;
        state.failure = c.failure;
        const StatusDocument document = StatusDocument::make(state, "1", std::nullopt, false);
        EXPECT_EQ(document.step, c.step);
        // A row states just the step; the total, the fraction and the label key must be present or
        // absent together with it.
        EXPECT_EQ(document.steps.has_value(), c.step.has_value());
        EXPECT_EQ(document.fraction.has_value(), c.step.has_value());
        EXPECT_EQ(document.labelKey.has_value(), c.step.has_value());
        EXPECT_EQ(document.label, c.label);
        EXPECT_EQ(document.failureClass, c.failureClass);
        EXPECT_EQ(document.message, c.message);
    }
}

// Unlike progress and failures, the launch spec is not hidden by the phase, so a stopped engine
// still reports its version and ports.
TEST(StatusDocument, StoppedEngineKeepsItsLaunchSpec)
{
    HelperState state;
    state.phase = Phase::Stopped;
    state.spec = spec();
    const StatusDocument document = StatusDocument::make(state, "1", std::nullopt, false);
    EXPECT_EQ(document.engineVersion, "2.4.0");
    EXPECT_EQ(document.port, 6789);
    EXPECT_EQ(document.imagePort, 6790);
}

TEST(MorvantCopy, HoldsItsFiftyEightRowsAndTheSetupSteps)
{
    const auto &table = MorvantCopy::byRecordID();
    EXPECT_EQ(table.size(), 58u);
    std::size_t engineMenu = 0;
    std::size_t trayHost = 0;
    for (const auto &[key, text] : table) {
        EXPECT_FALSE(text.empty()) << key;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test; the result adds 0 or 1. The two counts, 55 and 3, add up to 58, so no row
        // has another prefix.
        engineMenu += key.rfind("mac.engine_menu.", 0) == 0;
        trayHost += key.rfind("tray.host.", 0) == 0;
    }
    EXPECT_EQ(engineMenu, 55u);
    EXPECT_EQ(trayHost, 3u);
    const std::vector<std::string> steps = {"Checking this copy of Tavolune",
                                            "Copying the engine",
                                            "Downloading the engine's libraries",
                                            "Checking audio, vocals and lyrics support",
                                            "Downloading the models",
                                            "Starting the engine"};
    // Keys count from 1 and the vector from 0, so index 2 is compared with setup_step_3.
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(table.at("mac.engine_menu.setup_step_" + std::to_string(i + 1)), steps[i]);
    // Six steps is the whole set; a seventh key would mean the list above is out of date.
    EXPECT_EQ(table.count("mac.engine_menu.setup_step_7"), 0u);
    EXPECT_EQ(MorvantCopy::textOr("nope", "fallback"), "fallback");
}
