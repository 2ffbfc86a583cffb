// The Live Mix roll of the assembled program follows the connection class while the shell keeps the
// page: a device that joined a party as its host's remote and then signs out is a guest there, and
// the roll it still shows steers nothing.
#include "product_rig.h"

#include "models/guest/join_link.h"
#include "services/engine_link/websocket_service.h"
#include "services/guest/guest_session_store.h"
#include "standin_guest_host.h"
#include "widgets/roll/piano_roll.h"

#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

const QString kEmail = QStringLiteral("host@tavolune.test");
const QString kPartyInstall = QStringLiteral("3e9b1f60-7c2d-4a85-b1e4-9d0c6a2f5b17");
/// A documentation address: no engine ever answers there, so the gate offers other computers.
const QString kNoEngine = QStringLiteral("192.0.2.1:6789");

/// The party's computer is the stand-in engine: it lets guests in and takes the account service's
/// proofs as its owner's.
class ProductReadOnlyRoll : public ProductTest
{
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        if (HasFatalFailure())
            return;
        rig.engine.setHostInstallId(kPartyInstall.toStdString());
        standin::installGuestHost(rig.engine, party);
        party->proofIsValid = [this](const std::string &proof, const std::string &) {
            return rig.accounts.secretsIssued().contains(QString::fromStdString(proof));
        };
        rig.withNoCrashReports();
    }

    /// Clicks into the field and types, as a user does.
    void type(const QString &key, const QString &text)
    {
        auto *field = rig.shown<QLineEdit>(key);
        ASSERT_NE(field, nullptr) << key.toStdString();
        ProductRig::clickAt(field);
        QTest::keyClicks(field, text);
    }

    /// Where on the roll a vocal block lies, right of the now line and whole on screen; none while
    /// the roll shows none.
    [[nodiscard]] static std::optional<QPoint> vocalBlock(const PianoRoll &roll)
    {
        const auto block = ProductRig::blockInView(
            roll, QStringLiteral("vl:"), [&roll](const QRectF &in) { return in.left() > roll.nowLineX() + 4; });
        return block ? std::optional<QPoint>(block->center().toPoint()) : std::nullopt;
    }

    /// A tap on that block (a tip showing is closed first).
    static void tap(PianoRoll *roll, QPoint at) { (void)ProductRig::clickAt(roll, at); }

    [[nodiscard]] std::size_t cueAsks() const { return rig.engine.receivedFrames("set_vocal_cue").size(); }

    std::shared_ptr<standin::GuestHostState> party = std::make_shared<standin::GuestHostState>();
};

TEST_F(ProductReadOnlyRoll, AHostRemoteThatSignsOutIsAGuestAndTheRollItKeepsSendsNoCue)
{
    rig.asReturningGuest();
    ASSERT_NO_FATAL_FAILURE(rig.signInBeforeLaunch(kEmail));
    rig.launch(kNoEngine);
    // The account's id, which the join's proof is for, comes with the first token refresh.
    ASSERT_TRUE(waitUntil([&] { return rig.client().accountStore()->userId() == rig.accounts.userIdOf(kEmail); },
                          ProductRig::kLimitMs));

    // No computer answers; the user joins the party by its link, at the address the host gave.
    ProductRig::clickAt(rig.shown(QStringLiteral("discover-join-as-guest")));
    ProductRig::clickAt(rig.shown(QStringLiteral("join-manual-toggle")));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("join-link-field"),
                                 buildJoinPayload(kPartyInstall, QString::fromStdString(party->joinSecret))));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("join-manual-address"), ProductRig::addressOf(rig.engine)));
    ProductRig::clickAt(rig.shown(QStringLiteral("join-manual-submit")));

    GuestSessionStore &session = *rig.stores().guestSession;
    ASSERT_TRUE(waitUntil(
        [&] { return session.phase() == GuestJoinPhase::Joined || session.phase() == GuestJoinPhase::Failed; },
        ProductRig::kLimitMs))
        << guestJoinPhaseName(session.phase()).toStdString();
    ASSERT_EQ(session.phase(), GuestJoinPhase::Joined) << session.diagnostic().value_or(QString()).toStdString();
    ASSERT_EQ(session.connectionClass(), ConnectionClass::Host)
        << "the account did not make this device the host's remote";

    // The host's remote steers the mix from the roll.
    QPointer<PianoRoll> roll = rig.shown<PianoRoll>(QString());
    ASSERT_TRUE(roll) << "the join did not land on the Live Mix roll";
    std::optional<QPoint> block;
    ASSERT_TRUE(waitUntil([&] { return (block = vocalBlock(*roll)).has_value(); }, ProductRig::kLimitMs))
        << "the roll never showed a vocal block";
    EXPECT_FALSE(roll->readOnly());
    tap(roll, *block);
    ASSERT_TRUE(waitUntil([&] { return cueAsks() == 1; }, ProductRig::kLimitMs)) << "the host remote's tap sent no cue";
    const MixStore &mix = *rig.stores().mixStore;
    ASSERT_TRUE(waitUntil([&] { return mix.cuePendingKeys().empty(); }, ProductRig::kLimitMs))
        << "the cue was never answered";

    // Signed out, the device presents itself again as what it is now: a guest.
    ProductRig::clickAt(rig.shown(QStringLiteral("shell-settings-gear")));
    ProductRig::clickAt(rig.shown(QStringLiteral("account-sign-out")));
    ASSERT_TRUE(
        waitUntil([&] { return mix.connection().connectionClass == ConnectionClass::Guest; }, ProductRig::kLimitMs))
        << "the session stayed the host's remote after the sign-out";
    ProductRig::clickAt(rig.shown(QStringLiteral("shell-settings-close")));

    ASSERT_TRUE(roll && roll->isVisible())
        << "the shell built the Live Mix page again: this test no longer sees a kept page";
    EXPECT_TRUE(roll->readOnly()) << "the kept roll still takes the host's taps";
    ASSERT_TRUE(waitUntil([&] { return (block = vocalBlock(*roll)).has_value(); }, ProductRig::kLimitMs));
    tap(roll, *block);
    // Frames arrive in the order they are sent: once a read sent after the tap is in, a cue the tap
    // had asked for would be too.
    const std::size_t reads = rig.engine.receivedFrames("get_mix_status").size();
    const auto read = [](WebSocketService *link) -> QCoro::Task<> {
        json::object request;
        request["action"] = "get_mix_status";
        co_await link->sendRequest(std::move(request));
    };
    fireAndForget(read(rig.client().link()), QString());
    ASSERT_TRUE(
        waitUntil([&] { return rig.engine.receivedFrames("get_mix_status").size() > reads; }, ProductRig::kLimitMs))
        << "the read after the tap never reached the engine";
    EXPECT_EQ(cueAsks(), 1u) << "a guest's tap on the roll sent set_vocal_cue";
}

} // namespace
