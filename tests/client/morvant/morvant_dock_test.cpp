/*
 * Checks what the Dock binding publishes to the desktop host: the engine's phase together with
 * whether guests can be invited. A poll moves a scripted status through the monitor, the binding
 * joins it with the connection flag, and the fake host records what arrives on the channel. The
 * tests then read those records back as short strings and see when a pair is sent, held back or
 * refused.
 */
#include "services/morvant/morvant_dock.h"

#include "morvant_fakes.h"
#include "services/morvant/morvant_monitor.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Members are built from top to bottom and destroyed in reverse. The clock, the API and the
// monitor are each held by reference further down, so their order must stay.
class DockBindingTest : public ::testing::Test
{
protected:
    DockBindingTest()
    {
        // Reads phase at the time of the call, so a test changes the answer by assigning it. An
        // empty phase plays a supervisor that cannot be reached.
        api.statusReply = [this]() -> MorvantStatus {
            if (!phase)
                throw unreachable();
            return statusIn(*phase);
        };
    }

    /// Every pair published so far, as "phase/can_invite".
    [[nodiscard]] QStringList published() const
    {
        QStringList out;
        for (qsizetype i = 0; i < host.calls.size(); ++i) {
            if (host.calls[i] != QLatin1String("publishStatus"))
                continue;
            // The host adds to both lists on every call, so the same index gives a call's
            // arguments.
            const QVariantMap map = host.arguments_[static_cast<std::size_t>(i)].toMap();
            const QVariant phaseValue = map.value(QStringLiteral("phase"));
            out.append((phaseValue.isNull() ? QStringLiteral("null") : phaseValue.toString()) + QLatin1Char('/')
                       + (map.value(QStringLiteral("can_invite")).toBool() ? QStringLiteral("true")
                                                                           : QStringLiteral("false")));
        }
        return out;
    }

    // Runs one whole refresh before returning, so the next check sees its effect.
    void poll(std::optional<MorvantPhase> next)
    {
        phase = next;
        QCoro::waitFor(monitor.refresh());
    }

    AppLogCapture log;
    VirtualClock clock;
    FakeMorvantApi api{clock};
    FakeMorvantHost host;
    std::optional<MorvantPhase> phase;
    bool connectedAsHost = false;
    MorvantMonitor monitor{api, clock, {}};
    MorvantDockBinding binding{monitor, MorvantDockPublisher{}, [this] { return connectedAsHost; }};
};

} // namespace

TEST_F(DockBindingTest, PublishesThePhaseAndTheInviteTestOnlyWhenThePairChanges)
{
    // Attaching publishes at once, before any poll, and the phase is null because no status is
    // known yet.
    binding.attach();
    EXPECT_EQ(published(), QStringList{QStringLiteral("null/false")});

    poll(MorvantPhase::Starting);
    connectedAsHost = true;
    binding.refresh(); // a connection alone while starting never invites
    poll(MorvantPhase::Running);
    // The second poll gives the same phase and the same flag, so the list below holds one entry
    // for running.
    poll(MorvantPhase::Running);
    EXPECT_EQ(published(), (QStringList{QStringLiteral("null/false"), QStringLiteral("starting/false"),
                                        QStringLiteral("running/true")}));

    // The link dropping republishes through the mix store's notification, the status unchanged.
    connectedAsHost = false;
    binding.refresh();
    binding.refresh();
    EXPECT_EQ(published().last(), QStringLiteral("running/false"));
    // Three pairs were out before the link dropped. Two refreshes add only one, because the second
    // finds the pair unchanged.
    EXPECT_EQ(published().size(), 4);
}

TEST_F(DockBindingTest, AFailedPublishIsLoggedOnceAndNotRepeatedForTheSamePair)
{
    // Every publish is now answered with an error. The pair still counts as handled, so the
    // refresh after attach neither sends nor logs again.
    host.publishAnswer = MethodResult::error(QStringLiteral("bad_arguments"),
                                             QStringLiteral("publishStatus needs {phase, can_invite}"));
    binding.attach();
    binding.refresh();
    EXPECT_EQ(published().size(), 1);
    const auto records = log.records("morvant");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(jsonString(records[0], "summary"), "could not update the Dock menu");
}
