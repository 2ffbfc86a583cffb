/*
 * Checks the texts and choices a guest sees while joining a host: the symbol, title and
 * explanation of a failure, the actions offered after it, and the line shown while the join is
 * under way. The tests are mainly tables that put the inputs beside the expected result, so a
 * change of wording has to be made here too. They share no fixture, and the order in which they
 * run doesn't matter.
 */
#include "models/guest/join_link.h"
#include "services/guest/join_flow_copy.h"

#include <gtest/gtest.h>

using F = GuestJoinFailure;

TEST(JoinFlowCopy, EachFailureHasItsSymbolAndTitle)
{
    struct Row
    {
        F failure;
        JoinFailureSymbol symbol;
        const char *title;
    };
    const Row rows[] = {
        {F::BadCode, JoinFailureSymbol::Error, "That isn't a join code or link"},
        {F::HostNotFound, JoinFailureSymbol::Error, "Couldn't find that host"},
        {F::GuestsOff, JoinFailureSymbol::GuestsOff, "The host has guests turned off"},
        {F::AccountRemoved, JoinFailureSymbol::Account, "Disconnected after this device signed out"},
        {F::AccountSwitched, JoinFailureSymbol::Account, "Disconnected after you switched accounts"},
        {F::BadSecret, JoinFailureSymbol::Error, "The host didn't accept that code"},
        {F::Network, JoinFailureSymbol::Error, "Couldn't reach the host"},
        {F::BadHostAddress, JoinFailureSymbol::Error, "That address isn't valid"},
        {F::AccountMismatch, JoinFailureSymbol::Account, "Accounts don't match"},
        {F::HostNotSignedIn, JoinFailureSymbol::Account, "The host isn't signed in"},
        {F::HostProofRejected, JoinFailureSymbol::Account, "The host didn't accept your account"},
        {F::HostCannotVerify, JoinFailureSymbol::Account, "The host couldn't check your account"},
        {F::NeedsInternetToPair, JoinFailureSymbol::Account, "Pairing needs internet"},
        {F::HostProofUnavailable, JoinFailureSymbol::Account, "Couldn't check your account"},
        {F::PairingKeyMismatch, JoinFailureSymbol::Account, "This network changed the join"},
        {F::NoIdentity, JoinFailureSymbol::Error, "Couldn't start joining"},
        {F::PairingForgotten, JoinFailureSymbol::Error, "This device isn't paired anymore"},
        {F::UpdateRequired, JoinFailureSymbol::Error, "Update Tavolune to connect"},
    };
    // Gathers the explanations so that they can be compared with one another after the loop; the
    // table doesn't list them.
    QStringList explanations;
    for (const Row &row : rows) {
        const JoinFailureCopy copy = joinFailureCopy(row.failure);
        EXPECT_EQ(copy.symbol, row.symbol) << row.title;
        EXPECT_EQ(copy.title, QString::fromUtf8(row.title));
        EXPECT_FALSE(copy.explanation.isEmpty()) << row.title;
        explanations << copy.explanation;
    }
    // removeDuplicates keeps one copy of each text, so the size equals the row count just when no
    // two failures share one. With 18 rows, a single shared pair would leave 17.
    explanations.removeDuplicates();
    EXPECT_EQ(explanations.size(), std::size(rows)) << "two failures share an explanation";
    EXPECT_EQ(joinFailureCopy(F::GuestsOff).explanation,
              QStringLiteral("Ask the host to turn guests back on, then join again."));
}

TEST(JoinFlowCopy, TheFailureViewOffersItsActionsByFailure)
{
    struct Row
    {
        const char *name;
        F failure;
        // This flag and the next are passed in with the failure; the three fields after them are
        // the expected results.
        bool canJoinAsGuest;
        bool holdsLinkAndHost;
        bool continueAsGuest;
        // An empty optional means that no manual label is expected, which is not the same as a
        // label with empty text.
        std::optional<QString> manual;
        JoinFailureRetry retry;
    };
    // Rows that repeat a failure show where the flags matter. AccountSwitched gives Rejoin while
    // link and host are held and TryAgain without them. NeedsInternetToPair gives TryPairingAgain
    // just where joining as a guest is allowed. The guests-off row holds link and host too, yet
    // expects TryAgain, so holding them doesn't lead to Rejoin by itself.
    const Row rows[] = {
        {"switched, link and host held", F::AccountSwitched, false, true, false, {}, JoinFailureRetry::Rejoin},
        {"switched, nothing held", F::AccountSwitched, false, false, false, {}, JoinFailureRetry::TryAgain},
        {"needs internet, may go on as guest", F::NeedsInternetToPair, true, true, true, {},
         JoinFailureRetry::TryPairingAgain},
        {"needs internet, may not", F::NeedsInternetToPair, false, true, false, {}, JoinFailureRetry::TryAgain},
        {"host not found", F::HostNotFound, false, false, false, QStringLiteral("Type the address"),
         JoinFailureRetry::TryAgain},
        {"bad address", F::BadHostAddress, false, false, false, QStringLiteral("Fix the address"),
         JoinFailureRetry::TryAgain},
        {"mismatch", F::AccountMismatch, true, true, true, {}, JoinFailureRetry::TryAgain},
        {"guests off", F::GuestsOff, false, true, false, {}, JoinFailureRetry::TryAgain},
    };
    for (const Row &row : rows) {
        const JoinFailureActions actions = joinFailureActions(row.failure, row.canJoinAsGuest, row.holdsLinkAndHost);
        EXPECT_EQ(actions.continueAsGuest, row.continueAsGuest) << row.name;
        EXPECT_EQ(actions.manualLabel, row.manual) << row.name;
        EXPECT_EQ(actions.retry, row.retry) << row.name;
    }
}

TEST(JoinFlowCopy, WorkingLinesAndTheLinkHint)
{
    // The comparison is exact, and the ellipsis is one character, not three full stops.
    EXPECT_EQ(joinWorkingLine(GuestJoinPhase::Discovering), QStringLiteral("Looking for the host on this Wi-Fi…"));
    EXPECT_EQ(joinWorkingLine(GuestJoinPhase::Connecting), QStringLiteral("Connecting to the host…"));
    EXPECT_EQ(joinWorkingLine(GuestJoinPhase::Registering), QStringLiteral("Asking the host to let you in…"));
    // This phase must give an empty line, not a fallback text.
    EXPECT_TRUE(joinWorkingLine(GuestJoinPhase::Entry).isEmpty());
    // The expected hint is built from joinLinkHost(), so the check follows the configured host.
    EXPECT_EQ(joinLinkHint(), QStringLiteral("https://") + joinLinkHost() + QStringLiteral("/join#…"));
}
