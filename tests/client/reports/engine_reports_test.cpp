/*
 * Checks the small value types that turn engine replies and pushes into state for the client:
 * capability reports, startup and retry status, window states and the connection class. JSON text
 * is parsed by one helper and passed to a reader, which returns nothing when the input carries no
 * usable state. The status types and the window report change by returning a new value, so the
 * tests chain calls or assign the result, and earlier values stay available for comparison. Their
 * toString texts are compared in full, which also pins fields that have no check of their own.
 */
#include "models/acs_window_state.h"
#include "models/connection_class.h"
#include "models/engine_capabilities.h"
#include "models/engine_startup.h"
#include "kit/json.h"

#include <gtest/gtest.h>

namespace {

// Returns the object by value, so it does not depend on the parse result, which ends with this
// statement. The text must hold a JSON object.
json::object object(std::string_view text)
{
    return parseJson(text)->as_object();
}

TEST(EngineCapabilityReport, FromCapabilitiesReply)
{
    EXPECT_FALSE(EngineCapabilityReport::fromCapabilitiesReply(object(R"({"status":"success"})")))
        << "a reply without any of the three members keeps the current report";
    // The reason is blank once trimmed, so the placement is dropped. Nothing else in the reply is
    // usable, which leaves no report at all.
    EXPECT_FALSE(EngineCapabilityReport::fromCapabilitiesReply(
        object(R"({"separation_placement":{"code":"cpu","reason":"  "}})")))
        << "a placement with a blank reason is no placement";

    // One of the three members is enough for a report, and the list of degraded capabilities then
    // stays empty.
    const auto probing = EngineCapabilityReport::fromCapabilitiesReply(object(R"({"capability_probe":"running"})"));
    ASSERT_TRUE(probing);
    EXPECT_TRUE(probing->degraded.empty());
    EXPECT_EQ(probing->phase, QStringLiteral("running"));

    const auto placed = EngineCapabilityReport::fromCapabilitiesReply(
        object(R"({"separation_placement":{"code":"cpu","reason":" no gpu "},"degraded_capabilities":"x"})"));
    ASSERT_TRUE(placed);
    // The reply has no capability_probe, so the phase falls back to "unknown" instead of staying
    // empty.
    EXPECT_EQ(placed->phase, QStringLiteral("unknown"));
    ASSERT_TRUE(placed->separationPlacement);
    EXPECT_EQ(placed->separationPlacement->reason, QStringLiteral("no gpu"));
    EXPECT_EQ(placed->separationPlacement->toString(), QStringLiteral("SeparationPlacement(cpu)"));

    const auto report = EngineCapabilityReport::fromCapabilitiesReply(object(
        R"({"capability_probe":"complete","degraded_capabilities":[{"capability":"stem_separation","module":"demucs","error":"no model"},{"capability":"stem_separation"},"broken",{"capability":""}]})"));
    ASSERT_TRUE(report);
    // Four entries go in and four come out. Malformed ones are kept and described, so a problem
    // the engine reported does not vanish because its entry was badly formed.
    ASSERT_EQ(report->degraded.size(), 4u);
    EXPECT_EQ(report->degraded[0].toString(),
              QStringLiteral("DegradedCapability(stem_separation via demucs: no model)"));
    // A named capability without an error is still valid and gets a default text.
    EXPECT_EQ(report->degraded[1].error, QStringLiteral("no error text reported"));
    EXPECT_EQ(report->degraded[2].capability, QStringLiteral("unknown"));
    // A text entry is quoted as it is, while an object is quoted as JSON. An empty capability name
    // makes an object malformed too.
    EXPECT_EQ(report->degraded[2].error, QStringLiteral("malformed degraded_capabilities entry: broken"));
    EXPECT_EQ(report->degraded[3].error,
              QStringLiteral("malformed degraded_capabilities entry: {\"capability\":\"\"}"));
}

TEST(EngineCapabilityReport, DegradationBannerAndSummary)
{
    // Leaves module and error empty, because the banner and the summary depend on the capability
    // names.
    auto report = [](std::initializer_list<const char *> names, const char *phase) {
        EngineCapabilityReport r;
        r.phase = QString::fromUtf8(phase);
        for (const char *name : names)
            r.degraded.push_back(DegradedCapability{QString::fromUtf8(name), QString(), QString()});
        return r;
    };
    struct Case
    {
        const char *name;
        EngineCapabilityReport report;
        // Kept apart from the banner text, as the two can disagree: with the probe still "running"
        // nothing counts as degraded, yet the banner text is filled in.
        bool degrades;
        const char *banner;
        const char *summary;
    };
    const char *general
        = "Some parts of Tavolune aren't working on this computer. Install Tavolune again to repair it.";
    // A name listed twice counts once, so the first case still gets the specific stem banner. Two
    // different names switch to the general one. In the summary, audio_out has no wording of its
    // own and becomes "Audio out", and names after the first start in lower case.
    const Case cases[] = {
        {"stems twice", report({"stem_separation", "stem_separation"}, "complete"), true,
         "Preparing songs for mashups isn't working on this computer. Install Tavolune again to repair it.",
         "Stem separation"},
        {"lyrics", report({"speech_to_text"}, "complete"), true,
         "Getting lyrics isn't working on this computer. Install Tavolune again to repair it.", "Lyrics transcription"},
        {"both", report({"stem_separation", "speech_to_text"}, "complete"), true, general,
         "Stem separation and lyrics transcription"},
        {"three", report({"audio_out", "stem_separation", "speech_to_text"}, "complete"), true, general,
         "Audio out, stem separation and lyrics transcription"},
        {"probe not complete", report({"stem_separation"}, "running"), false,
         "Preparing songs for mashups isn't working on this computer. Install Tavolune again to repair it.",
         "Stem separation"},
        {"nothing", report({}, "complete"), false, general, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Needs both a complete probe and at least one entry. Callers have to ask this before
        // showing the banner, because the next method returns text even for an empty report.
        EXPECT_EQ(c.report.reportsDegradation(), c.degrades);
        EXPECT_EQ(c.report.degradedBannerText(), QString::fromUtf8(c.banner));
        EXPECT_EQ(c.report.degradedSummary(), QString::fromUtf8(c.summary));
    }
    EXPECT_EQ(EngineCapabilityReport{}, EngineCapabilityReport{});
    EXPECT_EQ(EngineCapabilityReport{}.toString(),
              QStringLiteral("EngineCapabilityReport(phase: unknown, degraded: [])"));
}

TEST(EngineStartupStatus, WorkerStartAndHealth)
{
    const EngineStartupStatus initial;
    // The second argument is the time of the observation in milliseconds, passed in by the caller,
    // so the test needs no clock.
    const auto first = initial.afterWorkerUnavailable(
        object(R"({"code":"worker_unavailable","message":"loading models","worker_health":"starting"})"), 1000);
    EXPECT_TRUE(first.workerStarting);
    EXPECT_EQ(first.sinceMs, 1000);
    EXPECT_EQ(first.observations, 1);
    // The second reply comes at 5000, but the start time stays 1000, so a waiting time is measured
    // from the first reply. It has no worker_health, and the text below shows that "starting" is
    // kept.
    const auto second = first.afterWorkerUnavailable(object(R"({"code":"worker_unavailable","message":7})"), 5000);
    EXPECT_EQ(second.sinceMs, 1000) << "the start keeps the time it was first seen";
    EXPECT_EQ(second.observations, 2);
    EXPECT_EQ(second.message, QStringLiteral("loading models")) << "a non-text message keeps the old one";
    EXPECT_EQ(second.toString(),
              QStringLiteral("EngineStartupStatus(workerStarting: true, sinceMs: 1000, observations: "
                             "2, message: loading models, workerHealth: starting)"));

    // A playback state proves that the worker answers, so the start, its counters and its message
    // all go back to the initial values.
    EXPECT_EQ(second.afterPlaybackState(), initial);
    const auto degraded = initial.withWorkerHealth(QStringLiteral("degraded"));
    EXPECT_TRUE(degraded.restartBudgetExhausted());
    // Bad health alone does not mean that the worker is starting. The two are tracked separately.
    EXPECT_FALSE(degraded.workerStarting);
    EXPECT_EQ(degraded.afterPlaybackState(), initial) << "answering drops only the health when not starting";
}

TEST(ConnectRetryStatus, CountsAttemptsAndFailedDials)
{
    using std::chrono::milliseconds;
    // Both calls count as attempts, but just one carries the true flag, so there is one failed
    // dial. The delay is replaced and not added up: 5 seconds and then 10 leave 10, not 15.
    const ConnectRetryStatus status = ConnectRetryStatus{}
                                          .afterRetryScheduled(milliseconds(5000), true)
                                          .afterRetryScheduled(milliseconds(10000), false);
    EXPECT_EQ(status.attempts, 2);
    EXPECT_EQ(status.failedDials, 1);
    EXPECT_EQ(status.toString(),
              QStringLiteral("ConnectRetryStatus(attempts: 2, nextRetryIn: 0:00:10.000000, failedDials: 1)"));
}

TEST(AcsWindowReport, AppliesPushesPerContext)
{
    // The degraded member must be a boolean. A text such as "yes" is not converted, and the push
    // gives no state.
    EXPECT_FALSE(AcsWindowState::fromPush(object(R"({"event":"acs_degraded","degraded":"yes"})")));

    // An empty context gets a placeholder name, since the report finds its states by context.
    const auto unnamed = AcsWindowState::fromPush(object(R"({"degraded":true,"context":"","pool_size":2.0})"));
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->context, QStringLiteral("(unnamed window)"));
    EXPECT_FALSE(unnamed->poolSize) << "a real is not a whole number";

    // A pool size of 0 is a real value and stays distinct from a missing one, which prints as
    // null.
    const auto exhausted = *AcsWindowState::fromPush(
        object(R"({"degraded":true,"context":"main","pool_exhausted":true,"pool_size":0,"window_target":8})"));
    // Differs from the main window by seeded being false, where main leaves it out. Missing means
    // not known and does not rule a window out.
    const auto unseeded = *AcsWindowState::fromPush(
        object(R"({"degraded":true,"context":"side","pool_exhausted":true,"seeded":false,"cause":"zero_residents"})"));
    const auto empty = *AcsWindowState::fromPush(
        object(R"({"degraded":true,"context":"tail","cause":"zero_residents"})"));
    EXPECT_EQ(exhausted.toString(), QStringLiteral("AcsWindowState(main, degraded: true, cause: null, window: null, "
                                                   "seeded: null, poolSize: 0, windowTarget: 8, poolExhausted: true)"));

    AcsWindowReport report;
    // The unseeded window goes in first on purpose. A search that just took the first exhausted
    // state would return it instead of main.
    report = report.applied(unseeded).applied(empty).applied(exhausted);
    EXPECT_EQ(report.states().size(), 3u);
    EXPECT_EQ(report.exhausted(), exhausted) << "a state known to be unseeded is skipped";
    // The side window has the same cause and came earlier, yet the tail window is the one
    // returned.
    EXPECT_EQ(report.unwindowed(), empty);

    const auto recovered = *AcsWindowState::fromPush(object(R"({"degraded":false,"context":"main"})"));
    // A push with degraded false removes the context instead of storing a healthy state. The side
    // window is still exhausted but unseeded, so exhausted() then finds nothing.
    report = report.applied(recovered);
    EXPECT_FALSE(report.find(QStringLiteral("main")));
    EXPECT_FALSE(report.exhausted());

    const auto before = report.states();
    const auto unknown = *AcsWindowState::fromPush(object(R"({"degraded":false,"context":"never seen"})"));
    // Recovery of a context that was never stored must leave the states as they are and add no
    // entry.
    EXPECT_EQ(report.applied(unknown).states(), before);

    auto replaced = empty;
    replaced.window = QStringLiteral("w2");
    // The context is still "tail", so the push overwrites that entry in place. The size stays at
    // 2, for side and tail.
    report = report.applied(replaced);
    EXPECT_EQ(report.states().back().second.window, QStringLiteral("w2"));
    EXPECT_EQ(report.states().size(), 2u);
}

TEST(ConnectionClass, ExactWireNames)
{
    EXPECT_EQ(connectionClassFromWire(u"host"), ConnectionClass::Host);
    EXPECT_EQ(connectionClassFromWire(u"guest"), ConnectionClass::Guest);
    // Matching is case-sensitive, and an unknown name gives no value instead of falling back to
    // one of the classes.
    EXPECT_FALSE(connectionClassFromWire(u"Guest"));
    EXPECT_EQ(toWire(ConnectionClass::Guest), QStringLiteral("guest"));
}

} // namespace
