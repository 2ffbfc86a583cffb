// The roll's functions over the engine's large mix view: what the fixture's README says about its
// overlapping line-lane units must come out of the lane layout.
#include "models/mix/mix_segment.h"
#include "support/fixtures.h"
#include "roll/cue_blocks.h"
#include "roll/vocal_runs.h"

#include <boost/json/monotonic_resource.hpp>

#include <gtest/gtest.h>

namespace {

MixSegments largeMix()
{
    boost::json::monotonic_resource arena;
    auto frame = parseJson(largeMixText(), &arena);
    EXPECT_TRUE(frame);
    if (!frame)
        return std::make_shared<const MixSegmentList>();
    auto segments = parseMixSegments(*jsonArray(*jsonObject(frame->get_object(), "mix_content"), "segments"));
    EXPECT_TRUE(segments);
    return segments ? *segments : std::make_shared<const MixSegmentList>();
}

} // namespace

TEST(RollOnLargeFixture, OverlappingUnitsAreTrimmedOrSplit)
{
    const auto mix = largeMix();
    // units overlapping by 0.12 are trimmed (9), by 0.5 share the lane in halves (5 pairs)
    const auto line = vocalRectBlocks(*mix, "line");
    int split = 0;
    int trimmed = 0;
    for (const auto &block : line.blocks) {
        double end = 0;
        for (int r : block.runIndices)
            end = std::max(end, line.runRects[static_cast<std::size_t>(r)]->endDownbeat);
        split += block.placement.halves.empty() ? 0 : 1;
        trimmed += block.placement.endDownbeat < end ? 1 : 0;
    }
    EXPECT_EQ(split, 10);
    EXPECT_EQ(trimmed, 9);
    EXPECT_EQ(line.runs.size(), 1162u); // one run per line-lane line
    // one main part per section that is not a transition
    EXPECT_EQ(vocalRectBlocks(*mix, "main").blocks.size(), 117u);
    // nothing pending: the overlay hands back the very list
    const auto shown = overlayCueStates(
        mix, [](const std::string &) { return std::optional<CueState>(); },
        [](const std::string &) -> const CueLinesOff * { return nullptr; });
    EXPECT_EQ(shown.get(), mix.get());
}
