/*
 * Drives the page on which a signed-in phone approves a computer's sign-in, from lookup through
 * prompt to its final step. The fixture signs a real store in against a faked service, then opens
 * the page with three collaborators: the grant calls, a pairer fed by a scripted join journey, and
 * a discovery whose browsers the test controls. Lookup answers decide whether the computer counts
 * as near, and approval may go on to pairing. Time moves only through the virtual clock, so the
 * four-second probe and the two-second retries can be checked exactly.
 */
#include "account_widget_fakes.h"

#include "kit/log/app_log.h"
#include "services/account/device_approval_calls.h"
#include "services/guest/host_discovery.h"
#include "state/account/account_screens.h"
#include "support/app_log_capture.h"
#include "support/quiet_service_browser.h"
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/device_approval_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kLookup = QStringLiteral("/v1/device/lookup");
const QString kApprove = QStringLiteral("/v1/device/approve");
const QString kDeny = QStringLiteral("/v1/device/deny");
const QString kVerify = QStringLiteral("/v1/otp/verify");
const QString kInstall = QStringLiteral("inst-7");
// The space in the secret is there to show that the join link is percent-encoded.
const DeviceApprovalLink kWithSecret{QStringLiteral("WXYZ-1234"), kInstall, QStringLiteral("sec ret")};
// Without a secret there is nothing to build a join link from, so an approval can only end
// unpaired.
const DeviceApprovalLink kNoSecret{QStringLiteral("WXYZ-1234"), kInstall, std::nullopt};

/// The local network as the test announces it: every browse the discovery starts reports what the
/// test sends while it is open.
using LanBrowser = QuietServiceBrowser;

// Builds the lookup answer. The account goes in as raw JSON, so it must be a complete value, while
// the platform is put between quotes. An absent sameNetwork leaves the key out altogether, which
// is a different answer from false. The closing brace is added last so that the optional key can
// still be appended.
QString lookupReply(const char *platform, std::optional<bool> sameNetwork, const char *account)
{
    QString body = QStringLiteral(R"({"host_name":"Studio <b>PC</b>","platform":"%1","host_install_id":"%2",)"
                                  R"("expires_in":300,"account":%3)")
                       .arg(QString::fromUtf8(platform), kInstall, QString::fromUtf8(account));
    if (sameNetwork)
        body += QStringLiteral(R"(,"same_network":%1)").arg(*sameNetwork ? u"true" : u"false");
    return body + u'}';
}

const char *const kEmailAccount = R"({"email":"me@x.org","is_private_email":false})";

/// A join journey whose outcome per submission the test sets.
struct ScriptedJourney
{
    // The defaults describe a computer that has not finished signing in, the one outcome here that
    // makes the pairer try again.
    GuestJoinPhase phase = GuestJoinPhase::Failed;
    std::optional<GuestJoinFailure> failure = GuestJoinFailure::HostNotSignedIn;
    bool host = true;
    QStringList submitted;

    // The callables read the fields through this when they are called, so a test can change the
    // outcome after the pairer is built. In return the struct must outlive them at the same
    // address.
    GuestJourneyCalls calls()
    {
        return GuestJourneyCalls{[this](QString link) -> QCoro::Task<> {
                                     submitted.append(link);
                                     co_return;
                                 },
                                 [this] { return phase; }, [this] { return failure; },
                                 [] { return std::optional<QString>(QStringLiteral("not yet")); },
                                 [this] { return host; }};
    }
};

class DeviceApprovalPageTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    AccountRig rig;
    WidgetHarness harness;
    DeviceApprovalLoggedPlatforms loggedPlatforms;
    // The browsers now open, not owned here. Declared before the discovery, so the list still
    // exists when the discovery is destroyed and its browsers take themselves off it.
    std::vector<LanBrowser *> browsers;
    HostDiscoveryService discovery{[this](const QString &) {
                                       auto b = std::make_unique<LanBrowser>();
                                       browsers.push_back(b.get());
                                       // The pointer is copied into the handler because b gives up
                                       // ownership on return. It is only compared, never followed,
                                       // as the object is already being destroyed.
                                       QObject::connect(b.get(), &QObject::destroyed, [this, p = b.get()] {
                                           std::erase(browsers, p);
                                       });
                                       return b;
                                   },
                                   clock};
    ScriptedJourney journey;
    DeviceApprovalPairer pairer = journeyPairer(journey.calls(), clock, QStringLiteral("join.example"));
    QPointer<DeviceApprovalPage> page;
    int done = 0;

    // Signs in through the store's own code path, so the page finds a real session. The verify
    // answer serves one call, while approve and deny keep succeeding until a test replaces them.
    void SetUp() override
    {
        AccountStore &store = rig.make();
        awaitTask(store.load());
        rig.service.once(kVerify, 200, sessionBody("at", "rt", "user-123456789"));
        awaitTask(store.signInWithCode(QStringLiteral("me@x.org"), QStringLiteral("1")));
        rig.service.answer(kApprove, 200, QStringLiteral(R"({"ok":true})"));
        rig.service.answer(kDeny, 200, QStringLiteral(R"({"ok":true})"));
    }
    // The page refers to the store, the discovery and the platform log, so it goes before the
    // fixture's members do. If a test has already deleted it the pointer is null and this does
    // nothing.
    void TearDown() override { delete page; }

    // The pairer is reached through the fixture at call time, so the page uses whatever pairer
    // holds when the approval is made. A test that opens a second page deletes the first one
    // beforehand, because this overwrites the only pointer to it.
    void open(const DeviceApprovalLink &link = kWithSecret)
    {
        page = new DeviceApprovalPage(
            *rig.store, link,
            {DeviceGrantApi(QStringLiteral("https://accounts.example"), rig.service.transport()),
             [this](JoinPayload p) { return pairer(std::move(p)); }, mdnsPresence(discovery)},
            loggedPlatforms, [this] { ++done; });
        harness.show(page, QSize(420, 700));
        WidgetHarness::flush();
    }
    void announceHost()
    {
        BrowsedService host{QStringLiteral("studio"), kEngineServiceType, 6789,
                            {{QStringLiteral("install_id"), kInstall}}, {QStringLiteral("10.0.0.9")}, {}, {}};
        // Walks a copy, since a browser may close in answer to the event and remove itself from
        // the list during the loop.
        for (LanBrowser *b : std::vector(browsers))
            emit b->event(BrowseEvent{BrowseEventKind::Resolved, host});
        WidgetHarness::flush();
    }
    QString text(const char *key) { return harness.findAs<QLabel>(QString::fromUtf8(key))->text(); }
    bool shows(const char *key) { return harness.shows(QString::fromUtf8(key)); }
    QPushButton *button(const char *key) { return harness.findAs<QPushButton>(QString::fromUtf8(key)); }
    void click(const char *key)
    {
        harness.click(harness.find(QString::fromUtf8(key)));
        WidgetHarness::flush();
    }
    // Compares the summary alone. Records pile up over a test, so tests with several cases take
    // the count before and after and compare the difference.
    int warnings(const char *tag, const char *summary)
    {
        int n = 0;
        for (const auto &r : logs.records(tag))
            n += jsonString(r, "summary") == summary ? 1 : 0;
        return n;
    }
};

TEST_F(DeviceApprovalPageTest, ChecksThenPromptsWithTheComputerAndTheAccountAsPlainText)
{
    // Holding the lookup keeps the page in its checking step long enough to be read.
    auto gate = std::make_shared<OneShot<bool>>();
    rig.service.once(kLookup, 200, lookupReply("linux", true, kEmailAccount), gate);
    open();
    EXPECT_EQ(page->step(), DeviceApprovalPage::Step::Checking);
    EXPECT_EQ(text("device-approve-status"), QStringLiteral("Checking the sign-in code…"));
    gate->settle(true);
    WidgetHarness::flush();

    ASSERT_EQ(page->step(), DeviceApprovalPage::Step::Prompt);
    EXPECT_EQ(text("device-approve-title"), QStringLiteral("Approve sign-in"));
    EXPECT_EQ(text("device-approve-prompt"), QStringLiteral("Sign in Studio <b>PC</b> to your account?"));
    // The computer chooses its own name, so the tags in it must appear as text.
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("device-approve-prompt"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(text("device-approve-platform"), QStringLiteral("Linux computer, code WXYZ-1234"));
    EXPECT_EQ(text("device-approve-account"), QStringLiteral("Signed in as me@x.org"));
    // Same network: nothing to confirm.
    EXPECT_FALSE(shows("device-approve-far-warning"));
    EXPECT_TRUE(button("device-approve-approve")->isEnabled());
    EXPECT_TRUE(shows("device-approve-switch-account"));
    EXPECT_TRUE(shows("device-approve-deny"));
}

TEST_F(DeviceApprovalPageTest, AFarComputerIsWarnedAboutUntilTheProbeFindsItWithinFourSeconds)
{
    // With no word about the network the computer is treated as far, just as with an explicit
    // false.
    rig.service.answer(kLookup, 200, lookupReply("linux", std::nullopt, kEmailAccount));
    open();
    ASSERT_EQ(page->step(), DeviceApprovalPage::Step::Prompt);
    EXPECT_TRUE(shows("device-approve-far-warning"));
    EXPECT_FALSE(button("device-approve-approve")->isEnabled());

    // 3.9 s is still inside the four-second window, so the announcement that follows counts.
    clock.advance(3900ms);
    WidgetHarness::flush();
    EXPECT_TRUE(shows("device-approve-far-warning"));
    announceHost();
    EXPECT_TRUE(page->nearby());
    EXPECT_FALSE(shows("device-approve-far-warning"));
    // Being found lifts the block without any tick in the confirmation box.
    EXPECT_TRUE(button("device-approve-approve")->isEnabled());

    // Set before the click, because the pairer asks for the phase as soon as it has submitted the
    // link.
    journey.phase = GuestJoinPhase::Joined;
    click("device-approve-approve");
    EXPECT_EQ(page->step(), DeviceApprovalPage::Step::DonePaired);
    // The secret "sec ret" arrives as "sec%20ret", followed by the install id.
    EXPECT_EQ(journey.submitted, QStringList{QStringLiteral("https://join.example/join#s=sec%20ret&h=inst-7")});
}

TEST_F(DeviceApprovalPageTest, AFarComputerNotFoundNeedsTheTickAndIsApprovedWithoutPairing)
{
    rig.service.answer(kLookup, 200, lookupReply("linux", false, kEmailAccount));
    open();
    // Exactly four seconds closes the window, and a later announcement no longer changes the page.
    clock.advance(4s);
    WidgetHarness::flush();
    announceHost(); // too late: the probe's window has closed
    EXPECT_FALSE(page->nearby());
    EXPECT_TRUE(shows("device-approve-far-warning"));
    EXPECT_FALSE(button("device-approve-approve")->isEnabled());

    harness.click(harness.findAs<QCheckBox>(QStringLiteral("device-approve-far-confirm")));
    WidgetHarness::flush();
    EXPECT_TRUE(button("device-approve-approve")->isEnabled());
    EXPECT_TRUE(journey.submitted.isEmpty()) << "the tick alone never pairs";

    click("device-approve-approve");
    EXPECT_EQ(page->step(), DeviceApprovalPage::Step::DoneUnpaired);
    EXPECT_EQ(rig.service.calls(kApprove), 1);
    // The link does hold a secret, yet a computer confirmed only by the tick is not paired.
    // Approval and pairing are separate decisions.
    EXPECT_TRUE(journey.submitted.isEmpty());
    EXPECT_EQ(text("device-approve-status"),
              QStringLiteral("Studio <b>PC</b> is signed in. Open Tavolune on the same Wi-Fi to use this phone as its "
                             "remote."));
    click("device-approve-close");
    EXPECT_EQ(done, 1);
}

TEST_F(DeviceApprovalPageTest, HowAnApprovalEnds)
{
    // One row per ending. The last two fields are the step the page must reach and how many join
    // links it may submit on the way.
    const struct Case
    {
        const char *name;
        DeviceApprovalLink link;
        GuestJoinPhase phase;
        std::optional<GuestJoinFailure> failure;
        bool host;
        bool pairerThrows;
        DeviceApprovalPage::Step step;
        int submits;
    } cases[] = {
        {"joined as host", kWithSecret, GuestJoinPhase::Joined, std::nullopt, true, false,
         DeviceApprovalPage::Step::DonePaired, 1},
        {"joined as guest", kWithSecret, GuestJoinPhase::Joined, std::nullopt, false, false,
         DeviceApprovalPage::Step::DoneUnpaired, 1},
        {"guests off stops at once", kWithSecret, GuestJoinPhase::Failed, GuestJoinFailure::GuestsOff, true, false,
         DeviceApprovalPage::Step::DoneUnpaired, 1},
        {"pairer throws", kWithSecret, GuestJoinPhase::Joined, std::nullopt, true, true,
         DeviceApprovalPage::Step::DoneUnpaired, 0},
        {"no join secret", kNoSecret, GuestJoinPhase::Joined, std::nullopt, true, false,
         DeviceApprovalPage::Step::DoneUnpaired, 0},
    };
    // The same network for each row, so the approve button is enabled without a probe or a tick.
    rig.service.answer(kLookup, 200, lookupReply("linux", true, kEmailAccount));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned into the same object, so callables that point at the journey stay valid.
        journey = ScriptedJourney{c.phase, c.failure, c.host, {}};
        // The unreachable co_return makes the lambda a coroutine. The exception is therefore
        // raised when the task is awaited, as in a real pairer, and not while the call is being
        // made.
        pairer = c.pairerThrows ? DeviceApprovalPairer([](JoinPayload) -> QCoro::Task<bool> {
            throw std::runtime_error("socket gone");
            co_return false;
        })
                                : journeyPairer(journey.calls(), clock, QStringLiteral("join.example"));
        const int threwBefore = warnings("account", "same-gesture pairing threw");
        // Null on the first pass, where the delete does nothing.
        delete page;
        open(c.link);
        click("device-approve-approve");
        // Joining is not enough for the paired ending: the row that joined as a guest submits its
        // link once and still ends unpaired.
        EXPECT_EQ(page->step(), c.step);
        EXPECT_EQ(journey.submitted.size(), c.submits);
        EXPECT_EQ(warnings("account", "same-gesture pairing threw") - threwBefore, c.pairerThrows ? 1 : 0);
        EXPECT_TRUE(shows("device-approve-close"));
    }
}

TEST_F(DeviceApprovalPageTest, AComputerNotSignedInYetIsRetriedEveryTwoSecondsForTenSeconds)
{
    // The journey keeps its defaults here, so each attempt fails because the computer is not
    // signed in yet.
    rig.service.answer(kLookup, 200, lookupReply("linux", true, kEmailAccount));
    open();
    click("device-approve-approve");
    EXPECT_EQ(page->step(), DeviceApprovalPage::Step::Pairing);
    EXPECT_EQ(text("device-approve-status"), QStringLiteral("Connecting this phone to Studio <b>PC</b>…"));
    EXPECT_EQ(journey.submitted.size(), 1);
    // The first link went out at the click. Further ones follow at 2, 4, 6, 8 and 10 s, which
    // makes six in all.
    for (int i = 2; i <= 6; ++i) {
        clock.advance(2s);
        WidgetHarness::flush();
        EXPECT_EQ(journey.submitted.size(), i);
    }
    EXPECT_EQ(page->step(), DeviceApprovalPage::Step::DoneUnpaired);
    // Another ten seconds show that no retry is left running after the page gave up.
    clock.advance(10s);
    EXPECT_EQ(journey.submitted.size(), 6);
    const auto records = logs.records("account");
    const auto gaveUp = std::find_if(records.begin(), records.end(), [](const json::object &r) {
        return jsonString(r, "summary") == "same-gesture pairing did not complete";
    });
    ASSERT_NE(gaveUp, records.end());
    // The detail joins the failure's name and the journey's own message with a space.
    EXPECT_EQ(jsonString(*gaveUp, "detail"), "hostNotSignedIn not yet");
}

TEST_F(DeviceApprovalPageTest, NotMeDeclinesAndNotYouSignsOut)
{
    rig.service.answer(kLookup, 200, lookupReply("windows", true, kEmailAccount));
    open();
    click("device-approve-deny");
    EXPECT_EQ(page->step(), DeviceApprovalPage::Step::Denied);
    EXPECT_EQ(rig.service.calls(kDeny), 1);
    EXPECT_EQ(text("device-approve-status"), QStringLiteral("Declined. Studio <b>PC</b> wasn't signed in."));

    // A declined page is at its end, so switching accounts needs a fresh one.
    delete page;
    open();
    click("device-approve-switch-account");
    EXPECT_EQ(page->step(), DeviceApprovalPage::Step::Working);
    // The store has dropped its user by the time the click and its flush are over.
    EXPECT_FALSE(rig.store->userId().has_value());
}

TEST_F(DeviceApprovalPageTest, FailuresEndInTheErrorStepWithTheirSentence)
{
    // Three places to fail: the lookup is refused, the lookup succeeds but names another install
    // id than the link, or the approval itself is refused.
    const struct Case
    {
        const char *name;
        QString lookupBody;
        int lookupStatus;
        int approveStatus;
        const char *sentence;
    } cases[] = {
        {"lookup expired", QStringLiteral(R"({"error":"expired_token"})"), 400, 200,
         "This code expired or was already used. Get a new code on the computer."},
        {"another computer answers",
         lookupReply("linux", true, kEmailAccount).replace(kInstall, QStringLiteral("inst-8")), 200, 200,
         "Couldn't finish this. Check your internet connection and scan the code again."},
        {"approve rate limited", lookupReply("linux", true, kEmailAccount), 200, 429,
         "Too many tries. Wait up to an hour, then scan the code again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers are set for each row, so a refusal from one row cannot leak into the next.
        rig.service.answer(kLookup, c.lookupStatus, c.lookupBody);
        rig.service.answer(kApprove, c.approveStatus,
                           c.approveStatus == 200 ? QStringLiteral(R"({"ok":true})")
                                                  : QStringLiteral(R"({"error":"rate_limited"})"));
        const int failedBefore = warnings("account", "device approval failed");
        delete page;
        open();
        // Only the last row gets as far as the prompt. The first two are already in the error step
        // after the lookup, where there is no approval to click.
        if (page->step() == DeviceApprovalPage::Step::Prompt)
            click("device-approve-approve");
        EXPECT_EQ(page->step(), DeviceApprovalPage::Step::Error);
        EXPECT_EQ(text("device-approve-status"), QString::fromUtf8(c.sentence));
        // One record per failure, neither silent nor logged twice.
        EXPECT_EQ(warnings("account", "device approval failed") - failedBefore, 1);
        EXPECT_TRUE(journey.submitted.isEmpty());
    }
}

TEST_F(DeviceApprovalPageTest, AnUnknownPlatformIsLoggedOnceOverTwoPagesAndAPrivateRelayIsNamed)
{
    // "amiga" is not a platform the page can name, so the line falls back to a plain "Computer".
    // The address is marked private, so the account line names Apple and leaves the address out.
    rig.service.answer(kLookup, 200,
                       lookupReply("amiga", true, R"({"email":"x@privaterelay.example","is_private_email":true})"));
    open();
    EXPECT_EQ(text("device-approve-platform"), QStringLiteral("Computer, code WXYZ-1234"));
    EXPECT_EQ(text("device-approve-account"), QStringLiteral("Signed in with Apple (email hidden by Apple)"));
    delete page;
    open();
    EXPECT_EQ(text("device-approve-platform"), QStringLiteral("Computer, code WXYZ-1234"));
    // The set of logged platforms belongs to the fixture and is passed to both pages, which is how
    // the second one knows the record was already made.
    EXPECT_EQ(warnings("device-approve", "unknown platform on a sign-in"), 1);
}

TEST_F(DeviceApprovalPageTest, AnswersAfterThePageWentChangeNothing)
{
    auto gate = std::make_shared<OneShot<bool>>();
    rig.service.once(kLookup, 200, lookupReply("linux", true, kEmailAccount), gate);
    open();
    // Deleted with the lookup still waiting, so the answer released next finds no page.
    delete page;
    gate->settle(true);
    // Runs past the probe's window too, so that a timer left behind would have its chance to fire.
    clock.advance(4s);
    WidgetHarness::flush();
    EXPECT_EQ(warnings("account", "device approval failed"), 0);
    // A browser leaves this list only when it is destroyed, so an empty list proves that none was
    // left open.
    EXPECT_TRUE(browsers.empty()) << "the probe's browse ended";
}

} // namespace
