// The host's guest controls (guests off, a new join code, forgetting the paired devices) against every
// answer that is not a plain success: an engine error, a refusal, a busy host and a malformed reply,
// over the real link and the stand-in engine on loopback. Each ends in its sentence and the same
// control asks again afterwards.
#include "client/guest_widgets/host_section_fixture.h"
#include "reply_kinds.h"

#include "engine_standin.h"
#include "standin_guest_host.h"

#include "services/engine_link/websocket_transport.h"
#include "support/wait.h"
#include "widgets/guests/guest_access_section.h"
#include "widgets/guests/paired_devices_section.h"

#include <string>
#include <vector>

namespace {

enum class Part { GuestAccess, PairedDevices };

struct Row
{
    // Becomes part of the test's name through namedByRowAndReply, so it stays a plain identifier
    // and differs from row to row.
    const char *name;
    std::string action;
    Part part;
    const char *button;
    const char *dialog;
    const char *confirm;
    // Expected for Reply::Busy alone; `otherwise` covers the remaining replies, engine error
    // included, as these controls show no separate sentence for the error code.
    const char *busy;
    const char *otherwise;
};

const std::vector<Row> &rows()
{
    // Built on the first call and kept for the whole run, so the references handed to the tests
    // stay valid. A case finds its row by position.
    static const std::vector<Row> table{
        {"GuestsOff", "set_guests_allowed", Part::GuestAccess, "guest-access-toggle", "guest-toggle-off-dialog",
         "guest-toggle-off-confirm", "The host is busy. Try again in a moment.",
         "Couldn't change the guest settings. Try again."},
        {"NewJoinCode", "regen_join_secret", Part::GuestAccess, "guest-regen-button", "guest-regen-dialog",
         "guest-regen-confirm", "The host is busy. Try again in a moment.",
         "Couldn't change the guest settings. Try again."},
        {"ForgetPairedDevices", "revoke_pairings", Part::PairedDevices, "paired-devices-forget-all",
         "paired-devices-forget-dialog", "paired-devices-forget-confirm",
         "Couldn't forget the paired devices. The host is busy. Try again in a moment.",
         "Couldn't forget the paired devices. Try again."},
    };
    return table;
}

class GuestRepliesTest : public HostSectionTest, public ::testing::WithParamInterface<RowAndReply>
{
protected:
    GuestRepliesTest()
        : HostSectionTest(WebSocketTransport::factory())
    {}

    void SetUp() override
    {
        standinEngine.setHostInstallId("8c1f0a2e-77d4-4b8e-9d0c-3f5e2a1b6c7d");
        // The section for paired devices needs a device to list; showRow waits for the widget key
        // "paired-device-pair-1", which ends in this id.
        host->pairings["pair-1"] = {"s1", "1a2b3c4d-guid", "acct", false};
        standin::installGuestHost(standinEngine, host);
        ASSERT_TRUE(standinEngine.start()) << standinEngine.errorString().toStdString();
        // The port is read from the engine after it has started, so the start has to come first.
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), standinEngine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    void showRow(const Row &row)
    {
        if (row.part == Part::GuestAccess) {
            GuestAccessSectionContext c;
            c.store = access.get();
            c.mixStore = &t.mixStore();
            showPart(new GuestAccessSection(c, false));
            ASSERT_TRUE(waitUntil([&] { return access->loaded(); }));
        } else {
            showPart(new PairedDevicesSection(
                PairedDevicesSectionContext{paired.get(), &t.mixStore(), nullptr, &t.clock()}));
            ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("paired-device-pair-1")); }));
        }
    }

    void press(const Row &row)
    {
        auto *button = ui.findAs<QAbstractButton>(QString::fromLatin1(row.button));
        ASSERT_NE(button, nullptr);
        // The second press comes right after the first one failed, so the button may need a moment
        // before it can be clicked again.
        ASSERT_TRUE(waitUntil([&] { return button->isVisible() && button->isEnabled(); })) << row.button;
        ui.click(button);
        answer(dialog(row.dialog), row.confirm);
    }

    [[nodiscard]] QString said() const
    {
        // The bar at the window is asked first, then the error labels inside the sections. With
        // neither there the result is empty, and the waiting caller polls on.
        if (!barText().isEmpty())
            return barText();
        for (const char *key : {"guest-access-error", "paired-devices-error"}) {
            if (ui.shows(QString::fromLatin1(key)))
                return ui.findAs<QLabel>(QString::fromLatin1(key))->text();
        }
        return {};
    }

    EngineStandin standinEngine;
    std::shared_ptr<standin::GuestHostState> host = std::make_shared<standin::GuestHostState>();
};

TEST_P(GuestRepliesTest, EndsInItsSentenceAndAsksAgain)
{
    const auto [index, reply] = GetParam();
    const Row &row = rows().at(static_cast<std::size_t>(index));
    showRow(row);
    const json::object answer = answerOf(reply, "bad_request");
    // The lambda owns a copy of the answer, so the first and the second request get the same one.
    standinEngine.setHandler(row.action, [answer](const json::object &) { return answer; });

    press(row);
    ASSERT_TRUE(waitUntil([&] { return !standinEngine.receivedFrames(row.action).empty(); })) << row.action;
    const QString expected = QString::fromUtf8(reply == Reply::Busy ? row.busy : row.otherwise);
    ASSERT_TRUE(waitUntil([&] { return said() == expected; })) << "shown: " << said().toStdString();
    EXPECT_TRUE(link.isConnected());

    // Taken before the second press: with one frame so far, a second one must arrive to pass.
    const std::size_t sent = standinEngine.receivedFrames(row.action).size();
    press(row);
    ASSERT_TRUE(waitUntil([&] {
        if (standinEngine.receivedFrames(row.action).size() > sent)
            return true;
        // Each unsuccessful poll moves the test's time on by 250 ms, so a pause measured in that
        // time can run out.
        advance(ms(250));
        return false;
    })) << row.action << " not sent again";
}

INSTANTIATE_TEST_SUITE_P(EveryControlAndAnswer, GuestRepliesTest, everyRowAndReply(rows()),
                         namedByRowAndReply(&rows));

} // namespace
