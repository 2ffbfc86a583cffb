// A switch of host in the assembled program: what the first computer said goes before the second
// one speaks.
#include "host_change_watch.h"

#include <optional>

#include <gtest/gtest.h>

class ProductHostSwitch : public ProductTest
{
protected:
    /// Launches on the first engine and watches the host scope once that host's state is in.
    void launchOnTheFirstHost()
    {
        rig.asReturningGuest();
        rig.withNoCrashReports();
        ASSERT_TRUE(rig.launchIntoShell());
        watch.emplace(rig);
        ASSERT_TRUE(watch->hostStateArrived()) << "the first host's state never arrived";
        watch->start();
    }

    std::optional<HostChangeWatch> watch;
};

TEST_F(ProductHostSwitch, TheFirstSwitchOfALaunchClearsTheFirstHostsStoresAndRaisesArrivals)
{
    ASSERT_TRUE(rig.startOtherEngine().isEmpty());
    ASSERT_NO_FATAL_FAILURE(launchOnTheFirstHost());

    ASSERT_TRUE(rig.switchHostTo(rig.otherEngine));

    ASSERT_TRUE(ProductRig::waitForFrame(rig.otherEngine, "get_boot_state")) << "the second computer was never asked";
    EXPECT_GE(watch->clears(), 1) << "the switch cleared nothing";
    EXPECT_FALSE(watch->heldOldState()) << "a store kept the first computer's state through the clear";
    EXPECT_TRUE(watch->epochRose());
    EXPECT_TRUE(watch->arrivalCounted())
        << "the second computer's arrival was never counted: Home, Library and Guests keep the first one's";
    EXPECT_TRUE(watch->hostStateArrived()) << "the second computer's state never arrived";
}

TEST_F(ProductHostSwitch, AnotherInstallAnsweringAtTheFirstHostsAddressClearsWhatTheFirstOneSaid)
{
    // The engine names its install on every answer. The computer behind the address changes: the
    // engine there goes, and another install answers on the same address.
    rig.engine.setHostInstallId("7d1c0c52-4c6e-4b7a-9a51-2f0e6b3c8d11");
    ASSERT_NO_FATAL_FAILURE(launchOnTheFirstHost());

    const quint16 port = rig.engine.port();
    const quint16 imagePort = rig.engine.imagePort();
    rig.engine.stop();
    rig.engine.setHostInstallId("a90e5b31-0d2f-4e8c-b7a4-5c19e3f6d202");
    EngineStandin::Options same;
    same.port = port;
    same.imagePort = imagePort;
    ASSERT_TRUE(rig.engine.start(same)) << rig.engine.errorString().toStdString();
    ASSERT_TRUE(ProductRig::waitForFrame(rig.engine, "get_boot_state", 1)) << "the client never came back";

    EXPECT_TRUE(waitUntil([&] { return watch->clears() >= 1; }, ProductRig::kLimitMs))
        << "the other install's answers cleared nothing: the first one's state stays on screen";
    EXPECT_FALSE(watch->heldOldState()) << "a store kept the first install's state through the clear";
    EXPECT_TRUE(watch->arrivalCounted()) << "the other install's arrival was never counted";
    EXPECT_TRUE(watch->hostStateArrived()) << "the other install's state never arrived";
}
