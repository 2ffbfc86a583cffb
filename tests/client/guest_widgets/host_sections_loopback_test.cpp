// The host's guest parts over the real link against the stand-in engine on loopback.
#include "host_section_fixture.h"

#include "engine_standin.h"
#include "standin_guest_host.h"

#include "models/guest/join_link.h"
#include "services/engine_link/websocket_transport.h"
#include "support/wait.h"
#include "widgets/guests/guest_access_section.h"
#include "widgets/guests/paired_devices_section.h"

namespace {

// Swaps the fake connection for a WebSocket to an engine in the same process. Answers arrive in
// their own time, so the tests wait for a condition where the other host tests script a reply.
class HostSectionsOverLoopback : public HostSectionTest
{
protected:
    // Passing a transport factory keeps the base from connecting on its own, so SetUp can start
    // the engine first.
    HostSectionsOverLoopback()
        : HostSectionTest(WebSocketTransport::factory())
    {}

    void SetUp() override
    {
        // The id and the guest handlers are installed before the engine starts, and the port is
        // read after it, since the link needs the port actually in use.
        engine.setHostInstallId("8c1f0a2e-77d4-4b8e-9d0c-3f5e2a1b6c7d");
        host->pairings["pair-1"] = {"s1", "1a2b3c4d-guid", "acct", false};
        host->pairings["pair-2"] = {"s2", "", "other", true};
        standin::installGuestHost(engine, host);
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    // Computed from the host's current secret at each call, so it follows a regenerated code.
    [[nodiscard]] QString expectedLink() const
    {
        return buildJoinPayload(QStringLiteral("8c1f0a2e-77d4-4b8e-9d0c-3f5e2a1b6c7d"),
                                QString::fromStdString(host->joinSecret));
    }
    // Empty unless exactly one code is read, so a missing or doubled code cannot pass for the
    // right link.
    [[nodiscard]] std::string shownLink() const
    {
        const auto found = decoded("guest-join-qr");
        return found.size() == 1 ? found.front() : std::string();
    }

    // Hides the base's pointer of the same name, which stays null here. Base helpers that use that
    // pointer, such as reconnect() and sent(), must not be called from these tests.
    EngineStandin engine;
    std::shared_ptr<standin::GuestHostState> host = std::make_shared<standin::GuestHostState>();
};

} // namespace

TEST_F(HostSectionsOverLoopback, TheGuestsSectionShowsTheHostsJoinLinkAndANewCodeReplacesIt)
{
    GuestAccessSectionContext c;
    c.store = access.get();
    c.mixStore = &t.mixStore();
    showPart(new GuestAccessSection(c, false));
    ASSERT_TRUE(waitUntil([&] { return access->loaded(); }));
    // Kept as a value before the button is pressed, because expectedLink() gives a different
    // result once the secret changes.
    const QString first = expectedLink();
    EXPECT_EQ(shownLink(), first.toStdString());

    ui.click(ui.find(QStringLiteral("guest-regen-button")));
    answer(dialog("guest-regen-dialog"), "guest-regen-confirm");
    ASSERT_TRUE(waitUntil([&] { return shownLink() != first.toStdString(); }));
    EXPECT_EQ(shownLink(), expectedLink().toStdString());
    EXPECT_NE(expectedLink(), first);
}

TEST_F(HostSectionsOverLoopback, ThePairedDevicesAreListedAndForgetAllEmptiesThem)
{
    showPart(new PairedDevicesSection(PairedDevicesSectionContext{paired.get(), &t.mixStore(), nullptr, &t.clock()}));
    // Rows are keyed by pairing id, so the second pairing gets one even though its device id is
    // empty.
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("paired-device-pair-1")); }));
    EXPECT_TRUE(ui.shows(QStringLiteral("paired-device-pair-2")));

    ui.click(ui.find(QStringLiteral("paired-devices-forget-all")));
    answer(dialog("paired-devices-forget-dialog"), "paired-devices-forget-confirm");
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("paired-devices-empty")); }));
    // Checks the host's own list too, so clearing the display alone would not pass. The 2 in the
    // message matches the pairings set up above.
    EXPECT_TRUE(host->pairings.empty());
    EXPECT_EQ(barText(), "Forgot 2 paired devices.");
}
