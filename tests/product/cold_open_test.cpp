// What the assembled program asks a host after it connects, as the engine sees it.
#include "product_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Case
{
    const char *name;
    bool bootStateFails;
    std::vector<std::string> asked;
    std::vector<std::string> notAsked;
};

} // namespace

TEST(ProductColdOpen, TheHydrationAsksForWhatTheBootStateDidNotBring)
{
    const Case cases[] = {
        {"every band ready",
         false,
         {"get_processing_posture", "get_catalog_processing_state", "get_library_with_features", "get_mix_overview"},
         {"get_readiness", "get_queued_drops", "list_playlists"}},
        {"the boot state fails",
         true,
         {"get_processing_posture", "get_catalog_processing_state", "get_library_with_features", "list_playlists",
          "get_queued_drops", "get_mix_overview"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProductRig rig;
        const QString problem = rig.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        if (c.bootStateFails)
            rig.engine.script("get_boot_state", {StandinStep::refuse("internal_error")});
        rig.asReturningGuest();
        rig.launch();
        ASSERT_TRUE(rig.waitForShell());
        // The hydration sends its reads in one go, the overview last: once every read asked for
        // arrived, one that was not asked for would have come before it.
        for (const std::string &action : c.asked)
            EXPECT_TRUE(ProductRig::waitForFrame(rig.engine, action)) << action << " never went out";
        const std::vector<std::string> seen = ProductRig::actionsOf(rig.engine.connectionFrames(0));
        for (const std::string &action : c.notAsked)
            EXPECT_EQ(std::count(seen.begin(), seen.end(), action), 0) << action << " went out";
    }
}
