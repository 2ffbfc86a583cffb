/*
 * Checks the functions that turn account state into what the sign-in, sign-out and approval
 * screens show: minutes left, status lines, restart offers, notices, footer height and error
 * sentences. Larger cases are tables of inputs with the exact expected result. Snapshots are built
 * by hand and text measuring is replaced by simple arithmetic, so no window is needed. The
 * platform line also takes a set owned by the caller, which carries what was already logged from
 * one call to the next.
 */
#include "state/account/account_screens.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Sets only the state and the remaining time; a test adds error or lastError itself when its case
// needs one.
DeviceSigninSnapshot snapshot(DeviceSigninState state, std::chrono::seconds expiresIn = 0s)
{
    DeviceSigninSnapshot s;
    s.state = state;
    s.expiresIn = expiresIn;
    return s;
}

TEST(DeviceSigninMinutesLeft, RoundsUpToWholeMinutesOfWhatIsLeft)
{
    const struct Case
    {
        std::chrono::seconds expiresIn;
        std::chrono::microseconds elapsed;
        int minutes;
    } cases[] = {
        {61s, 0s, 2},     {61s, 2s, 1},     {60s, 0s, 1},
        {61s, 999ms, 2},  {61s, 1001ms, 1}, {1s, 0s, 1},
        {0s, 0s, 0},      {30s, 30s, 0},    {30s, 45s, 0},
        {900s, 0s, 15},   {900s, 1us, 15},  {901s, 0s, 16},
    };
    for (const Case &c : cases) {
        const DeviceSigninSnapshot s = snapshot(DeviceSigninState::Pending, c.expiresIn);
        EXPECT_EQ(deviceSigninMinutesLeft(&s, c.elapsed), c.minutes)
            << c.expiresIn.count() << " s, " << c.elapsed.count() << " us elapsed";
    }
    EXPECT_EQ(deviceSigninMinutesLeft(nullptr, 0s), 0);
}

// A local state, when set, decides over the snapshot: Starting with an Expired snapshot shows
// progress and no restart, while Expired alone offers one. Without a local state the snapshot
// decides, and for Failed its error code picks the sentence. With neither, the general retry text
// appears as an error but no restart is offered.
TEST(DeviceSigninPanelState, RestartOfferAndStatusByLocalStateAndAnswer)
{
    using L = DeviceSigninLocal;
    using S = DeviceSigninState;
    const QString tryAgain = QStringLiteral("Couldn't sign in with your phone. Get a new code to try again.");
    const QString finishing = QStringLiteral("Approved. Signing in this computer…");
    const struct Case
    {
        std::optional<L> local;
        std::optional<S> state;
        const char *error;
        bool canRestart;
        QString text;
        bool isError;
    } cases[] = {
        {L::Starting, S::Expired, nullptr, false, QStringLiteral("Getting a sign-in code…"), false},
        {L::Unavailable, std::nullopt, nullptr, true,
         QStringLiteral("Sign-in with your phone isn't available right now. Use your email instead."), true},
        {L::Finishing, S::Approved, nullptr, false, finishing, false},
        {L::AdoptFailed, S::Approved, nullptr, true, tryAgain, true},
        {std::nullopt, S::Expired, nullptr, true, QStringLiteral("This code expired. Get a new code to try again."), true},
        {std::nullopt, S::Denied, nullptr, true, QStringLiteral("The sign-in was declined on your phone."), true},
        {std::nullopt, S::Approved, nullptr, false, finishing, false},
        {std::nullopt, S::Failed, "engine_claimed_other_account", true,
         QStringLiteral("This computer is signed in to a different account. Sign it out in Settings first."), true},
        {std::nullopt, S::Failed, "device_signin_failed", true, tryAgain, true},
        {std::nullopt, S::Idle, nullptr, true, tryAgain, true},
        {std::nullopt, S::Cancelled, nullptr, true, tryAgain, true},
        {std::nullopt, std::nullopt, nullptr, false, tryAgain, true},
        {std::nullopt, S::Pending, nullptr, false, QStringLiteral("Waiting for you to approve on your phone…"), false},
    };
    for (const Case &c : cases) {
        // Owns the snapshot that p points to, so it has to live through the checks below. It stays
        // empty for rows without a state, which makes p null.
        std::optional<DeviceSigninSnapshot> s;
        if (c.state) {
            s = snapshot(*c.state);
            if (c.error)
                s->error = QString::fromUtf8(c.error);
        }
        const DeviceSigninSnapshot *p = s ? &*s : nullptr;
        const QString label = (c.local ? QString::number(int(*c.local)) : QStringLiteral("-")) + u'/'
                              + (c.state ? deviceSigninStateName(*c.state) : QStringLiteral("none"));
        EXPECT_EQ(deviceSigninCanRestart(c.local, p), c.canRestart) << label.toStdString();
        EXPECT_EQ(deviceSigninStatus(c.local, p), (DeviceSigninStatusLine{c.text, c.isError})) << label.toStdString();
        // The code is expected only for a Pending answer with no local state in the way; an empty
        // state compares unequal to Pending.
        EXPECT_EQ(deviceSigninShowsCode(c.local, p), !c.local && c.state == S::Pending) << label.toStdString();
    }
}

TEST(DeviceSigninPanelState, UnreachableServiceShowsInTheCodeBlockAsAWarning)
{
    DeviceSigninSnapshot s = snapshot(DeviceSigninState::Pending, 600s);
    // Here lastError is set while the state stays Pending, unlike error on a Failed snapshot. So
    // the code remains visible, only the status text changes, and no new code is offered.
    s.lastError = QStringLiteral("auth_unavailable");
    EXPECT_TRUE(deviceSigninShowsCode(std::nullopt, &s));
    EXPECT_EQ(deviceSigninStatus(std::nullopt, &s).text,
              QStringLiteral("Can't reach Tavolune accounts right now. Still trying."));
    EXPECT_FALSE(deviceSigninCanRestart(std::nullopt, &s));
}

TEST(DeviceSigninShownAddress, DropsOnlyTheWebScheme)
{
    EXPECT_EQ(deviceSigninShownAddress(QStringLiteral("https://accounts.example/device")),
              QStringLiteral("accounts.example/device"));
    // The scheme is matched without regard to case, and http goes as well as https. The next check
    // shows that only a scheme at the very start is removed.
    EXPECT_EQ(deviceSigninShownAddress(QStringLiteral("HTTP://a.example/d")), QStringLiteral("a.example/d"));
    EXPECT_EQ(deviceSigninShownAddress(QStringLiteral("a.example/https://x")), QStringLiteral("a.example/https://x"));
    EXPECT_EQ(deviceSigninShownAddress(std::nullopt), QString());
}

TEST(SignOutNoticeText, EachReasonHasItsSentence)
{
    const QString mail = QStringLiteral("help@tavolune.example");
    EXPECT_EQ(signOutNoticeText(SignOutReason::Expired, mail),
              QStringLiteral("Your sign-in expired. You're signed out on this device."));
    EXPECT_EQ(signOutNoticeText(SignOutReason::AccountDeleted, mail),
              QStringLiteral("Your account was deleted. You're signed out on this device."));
    EXPECT_EQ(signOutNoticeText(SignOutReason::AccountSuspended, mail),
              QStringLiteral("Your account is suspended and you're signed out on this device. Email "
                             "help@tavolune.example for help."));
    EXPECT_EQ(signOutNoticeText(SignOutReason::SignedOutOnComputer, mail),
              QStringLiteral("This computer was signed out of your account."));
}

// A measurer whose lines are 20 high and hold 10 units of width per character.
AccountGateTextMeasurer blockMeasurer(double lineHeight = 20)
{
    // Characters per line are the width over 10, rounded down but at least 1, which avoids a
    // division by zero at width 0. For 44 characters at width 200 that is 20 a line, 2.2 rounded
    // up to 3 lines, so 60 high.
    auto lines = [lineHeight](const QString &text, double width) {
        const double perLine = std::max(1.0, std::floor(width / 10));
        return std::ceil(text.size() / perLine) * lineHeight;
    };
    return {lines, lines};
}

// In the expected sums the button part is the larger of 48 and its text height plus 16, and the
// note part is its lines times the line height. The column is the width less 48, at most 420, so
// 148 gives 100. The button text then has 76, or 7 characters a line: 17 characters take 3 lines
// of 40, and 120 + 16 = 136 replaces the 48.
TEST(AccountGateGuestFooter, EstimateFollowsTheColumnWidthAndTheLaidOutTexts)
{
    const struct Case
    {
        double width;
        double lineHeight;
        double expected;
    } cases[] = {
        // column 420: the button text fits one line (20 + 16 < 48), the 44-character note two
        {1000, 20, 24 + 1 + 12 + 48 + 40 + 36},
        // column 200: button 176 wide holds 17 characters in one line; note 20 a line, 3 lines
        {248, 20, 24 + 1 + 12 + 48 + 60 + 36},
        // a large text scale: the button's three lines of 40 outgrow 48
        {148, 40, 24 + 1 + 12 + (120 + 16) + 5 * 40 + 36},
        // no room at all: the column is 0, every text one character a line
        {10, 20, 24 + 1 + 12 + (17 * 20 + 16) + 44 * 20 + 36},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(accountGateGuestFooterHeight(c.width, blockMeasurer(c.lineHeight)), c.expected) << c.width;
}

// The second argument is taken from the first and at least 180 must be left: 320 less 140 passes,
// 319 less 140 gives 179 and fails. An open keyboard unpins the footer even with 600 left.
TEST(AccountGateGuestFooter, PinnedOnlyWith180LeftAndNoKeyboard)
{
    EXPECT_TRUE(accountGateGuestFooterPinned(140 + 180, 140, false));
    EXPECT_FALSE(accountGateGuestFooterPinned(140 + 179, 140, false));
    EXPECT_FALSE(accountGateGuestFooterPinned(140 + 600, 140, true));
}

} // namespace

namespace {

TEST(DeviceApprovalMessage, EachFailureHasItsSentence)
{
    const QString unexplained =
        QStringLiteral("Couldn't finish this. Check your internet connection and scan the code again.");
    const QString used = QStringLiteral("This code expired or was already used. Get a new code on the computer.");
    const QString mismatch =
        QStringLiteral("This code doesn't match a computer asking to sign in. Scan the code on the computer again.");
    // Failures are held as exception pointers so that one table can mix types. An exception that
    // is not an AuthApiError, and a code without its own sentence such as bad_response, both get
    // the general text.
    const struct Case
    {
        std::exception_ptr failure;
        QString sentence;
    } cases[] = {
        {std::make_exception_ptr(std::runtime_error("socket closed")), unexplained},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("expired_token"), 400)), used},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("code_already_used"), 409)), used},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("invalid_user_code"), 404)), mismatch},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("host_mismatch"), 409)), mismatch},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("rate_limited"), 429)),
         QStringLiteral("Too many tries. Wait up to an hour, then scan the code again.")},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("unauthorized"), 401)),
         QStringLiteral("You've been signed out. Sign in again.")},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("no_session"))),
         QStringLiteral("You've been signed out. Sign in again.")},
        {std::make_exception_ptr(AuthApiError(QStringLiteral("bad_response"))), unexplained},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deviceApprovalMessage(c.failure), c.sentence) << c.sentence.toStdString();
}

TEST(DeviceApprovalLines, PlatformNamesAndAnUnknownOneLoggedOncePerSet)
{
    AppLogCapture logs;
    DeviceApprovalLoggedPlatforms logged;
    const QString code = QStringLiteral("K7QD-M2XP");
    EXPECT_EQ(deviceApprovalPlatformLine(QStringLiteral("windows"), code, logged), "Windows computer, code K7QD-M2XP");
    EXPECT_EQ(deviceApprovalPlatformLine(QStringLiteral("macos"), code, logged), "Mac computer, code K7QD-M2XP");
    EXPECT_EQ(deviceApprovalPlatformLine(QStringLiteral("linux"), code, logged), "Linux computer, code K7QD-M2XP");
    // Asks twice for the same unknown name with the same set; the log read below must hold haiku
    // once.
    for (int page = 0; page < 2; ++page)
        EXPECT_EQ(deviceApprovalPlatformLine(QStringLiteral("haiku"), code, logged), "Computer, code K7QD-M2XP");
    // Names are compared with case, so Linux with a capital counts as unknown and gets its own log
    // entry.
    EXPECT_EQ(deviceApprovalPlatformLine(QStringLiteral("Linux"), code, logged), "Computer, code K7QD-M2XP");
    QStringList details;
    for (const auto &r : logs.records("device-approve")) {
        EXPECT_EQ(jsonQString(r, "summary"), QStringLiteral("unknown platform on a sign-in"));
        details << jsonQString(r, "detail").value_or(QString());
    }
    EXPECT_EQ(details, (QStringList{"haiku", "Linux"}));
}

TEST(DeviceApprovalLines, TheAccountLineNamesWhoApproves)
{
    EXPECT_EQ(deviceApprovalAccountLine({QStringLiteral("a@b.c"), false}, QStringLiteral("user-123456789")),
              "Signed in as a@b.c");
    // An address marked private is withheld even though it is known.
    EXPECT_EQ(deviceApprovalAccountLine({QStringLiteral("x@privaterelay.example"), true}, std::nullopt),
              "Signed in with Apple (email hidden by Apple)");
    // Without an email the first 8 characters of the user id stand in; with no id either, the line
    // ends after the word account.
    EXPECT_EQ(deviceApprovalAccountLine({std::nullopt, false}, QStringLiteral("0123456789abcdef")),
              "Signed in to account 01234567");
    EXPECT_EQ(deviceApprovalAccountLine({std::nullopt, false}, std::nullopt), "Signed in to account ");
}

} // namespace
