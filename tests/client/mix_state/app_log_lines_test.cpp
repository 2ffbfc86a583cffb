/*
 * Drives the mix stores with values shaped like the host's messages and checks the lines they
 * leave in the app log. The records are read back by category, so each store's lines are checked
 * apart from the others. The calls run in a fixed order, because repeated and stale input is
 * judged against what came before.
 */
#include "mix_state_test_support.h"

#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

namespace {

// A missing level or summary becomes empty text, so it shows up as a mismatch in the comparison.
std::vector<std::pair<std::string, std::string>> summaries(const std::vector<json::object> &records)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &record : records)
        out.emplace_back(std::string(jsonString(record, "level").value_or("")),
                         std::string(jsonString(record, "summary").value_or("")));
    return out;
}

} // namespace

TEST(MixStateLogLines, TelemetryAndHostNotesReachTheAppLog)
{
    // Created before the stores so that it is in place for their first line.
    AppLogCapture log;
    VirtualClock clock;
    MixStore mix(clock);
    MixStatusStore status(clock);

    mix.setEnginePlaying(true);
    const auto limit = jsonValueOf(
        R"({"limit":40,"compseg_count":40,"last_index":39,"play_disabled_reason":"at_limit","play_disabled_message":"Start a new mix"})");
    mix.setMixLimit(&limit);
    mix.setMixLimit(&limit);
    // Puts rebuild r1 in flight for main, which makes the r0 swap on the next line stale.
    status.applyFromWire(jsonObjectOf(R"({"status":"success","pool":{"main":{"rebuilding":true,"rebuild_id":"r1"}}})"));
    status.applyPoolChanged(jsonObjectOf(R"({"collection":"main","phase":"swapped","rebuild_id":"r0"})"));

    EXPECT_EQ(summaries(log.records("action")),
              (std::vector<std::pair<std::string, std::string>>{{"info", "render engine_playing=true"}}));
    const auto limitLines = log.records("mix_limit");
    ASSERT_EQ(limitLines.size(), 1u) << "an equal limit logs nothing again";
    EXPECT_EQ(jsonString(limitLines[0], "summary"), "host play_disabled_message (not shown)");
    EXPECT_EQ(jsonString(limitLines[0], "detail"), "reason=at_limit message=Start a new mix");
    EXPECT_EQ(summaries(log.records("mix-status")),
              (std::vector<std::pair<std::string, std::string>>{
                  {"debug", "ignoring stale pool_changed for main (rebuild_id=r0, in flight=r1)"}}));
}
