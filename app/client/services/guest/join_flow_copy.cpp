/*
 * Turns a join failure into the text, symbol and actions of the failure view, and a join phase
 * into the line of the working view. joinFailureCopy and joinFailureActions receive the same
 * failure and have to agree: a text that tells the user to type or fix an address needs the button
 * that the other function labels. In the same way joinWorkingLine and joinIsInFlight have to name
 * the same phases. No state is kept here, so the functions can be called in any order and as often
 * as the page redraws.
 */
#include "services/guest/join_flow_copy.h"

#include "models/guest/join_link.h"

JoinFailureCopy joinFailureCopy(GuestJoinFailure failure)
{
    // The symbol is settled before the text, so the switch below deals only with words. GuestsOff
    // is tested first and has its own symbol; AccountRemoved and AccountSwitched are named here,
    // so they get Account whatever isHostRemoteFailure answers. What remains is Error.
    const JoinFailureSymbol symbol = failure == GuestJoinFailure::GuestsOff ? JoinFailureSymbol::GuestsOff
        : isHostRemoteFailure(failure) || failure == GuestJoinFailure::AccountRemoved
            || failure == GuestJoinFailure::AccountSwitched
        ? JoinFailureSymbol::Account
        : JoinFailureSymbol::Error;
    // Puts the symbol chosen above on whichever text is returned. The texts are read as UTF-8, so
    // a literal may hold characters beyond ASCII.
    const auto copy = [symbol](const char *title, const char *explanation) {
        return JoinFailureCopy{symbol, QString::fromUtf8(title), QString::fromUtf8(explanation)};
    };
    // There is no default case, which lets a compiler warn when a new failure has no text. Each
    // case returns, so none falls into the next.
    switch (failure) {
    case GuestJoinFailure::BadCode:
        return copy("That isn't a join code or link",
                    "Ask the host to send the join link again, then tap Try again and paste it.");
    // The advice to type the address relies on joinFailureActions giving this failure the "Type
    // the address" label.
    case GuestJoinFailure::HostNotFound:
        return copy("Couldn't find that host",
                    "Check that you're on the same Wi-Fi as the host, then try again. If the host still doesn't show "
                    "up, ask them for the address and type it in.");
    case GuestJoinFailure::GuestsOff:
        return copy("The host has guests turned off", "Ask the host to turn guests back on, then join again.");
    case GuestJoinFailure::AccountRemoved:
        return copy("Disconnected after this device signed out",
                    "This device was connected through your account. Sign back in, then join again.");
    // "Rejoin" matches the Rejoin action, which is offered only while the link and host are still
    // held.
    case GuestJoinFailure::AccountSwitched:
        return copy("Disconnected after you switched accounts",
                    "This device was connected through your previous account. Rejoin to connect with the account "
                    "you're signed in to now.");
    case GuestJoinFailure::BadSecret:
        return copy("The host didn't accept that code",
                    "The host may have made a new code. Ask them to show you the current one.");
    case GuestJoinFailure::Network:
        return copy("Couldn't reach the host",
                    "Check that you're on the same Wi-Fi as the host, then try again in a moment.");
    case GuestJoinFailure::BadHostAddress:
        return copy("That address isn't valid", "Ask the host for its address, which looks like 192.168.1.5:6789.");
    // Continuing as a guest is only wording here; canJoinAsGuest alone decides whether the view
    // offers it.
    case GuestJoinFailure::AccountMismatch:
        return copy("Accounts don't match",
                    "Sign in with the same account as the host to use this device as a host remote, or continue as "
                    "a guest.");
    case GuestJoinFailure::HostNotSignedIn:
        return copy("The host isn't signed in",
                    "Ask the host to sign in to use this device as a host remote, or continue as a guest.");
    case GuestJoinFailure::HostProofRejected:
        return copy("The host didn't accept your account",
                    "Check the date and time on this device and the host, then try again.");
    case GuestJoinFailure::HostCannotVerify:
        return copy("The host couldn't check your account",
                    "Ask the host to connect to the internet once, then try again, or continue as a guest.");
    case GuestJoinFailure::NeedsInternetToPair:
        return copy("Pairing needs internet",
                    "You can join as a guest now without internet. To use this device as a host remote, get online "
                    "once to pair it.");
    case GuestJoinFailure::HostProofUnavailable:
        return copy("Couldn't check your account", "Check that this device is still signed in, then try again.");
    case GuestJoinFailure::PairingKeyMismatch:
        return copy("This network changed the join",
                    "Move this device and the host to a network you trust, like a phone hotspot, then pair again "
                    "there.");
    case GuestJoinFailure::NoIdentity:
        return copy("Couldn't start joining", "Restart Tavolune and try again.");
    case GuestJoinFailure::PairingForgotten:
        return copy("This device isn't paired anymore", "The host may have forgotten it. Pair again to reconnect.");
    case GuestJoinFailure::UpdateRequired:
        return copy("Update Tavolune to connect",
                    "This version can't connect to that host with your account. Update Tavolune, or pair this "
                    "device.");
    }
    // Reached only by a value that no case names; it shows the same words as NoIdentity.
    return copy("Couldn't start joining", "Restart Tavolune and try again.");
}

JoinFailureActions joinFailureActions(GuestJoinFailure failure, bool canJoinAsGuest, bool holdsLinkAndHost)
{
    // Starts with no guest action, no manual label and a plain TryAgain, so a failure not named
    // below keeps those.
    JoinFailureActions actions;
    actions.continueAsGuest = canJoinAsGuest;
    if (failure == GuestJoinFailure::HostNotFound)
        actions.manualLabel = QStringLiteral("Type the address");
    else if (failure == GuestJoinFailure::BadHostAddress)
        actions.manualLabel = QStringLiteral("Fix the address");
    // Both special retries need a second condition. AccountSwitched without the link and host, for
    // example, stays at TryAgain, since there is nothing left to rejoin with.
    if (failure == GuestJoinFailure::AccountSwitched && holdsLinkAndHost)
        actions.retry = JoinFailureRetry::Rejoin;
    else if (failure == GuestJoinFailure::NeedsInternetToPair && canJoinAsGuest)
        actions.retry = JoinFailureRetry::TryPairingAgain;
    return actions;
}

QString joinWorkingLine(GuestJoinPhase phase)
{
    switch (phase) {
    case GuestJoinPhase::Discovering:
        return QStringLiteral("Looking for the host on this Wi-Fi…");
    case GuestJoinPhase::Connecting:
        return QStringLiteral("Connecting to the host…");
    case GuestJoinPhase::Registering:
        return QStringLiteral("Asking the host to let you in…");
    // An empty line means that the phase is not in flight.
    default:
        return {};
    }
}

bool joinIsInFlight(GuestJoinPhase phase)
{
    // Keep these phases the same as those with a line in joinWorkingLine, or the working view
    // would appear with an empty line.
    return phase == GuestJoinPhase::Discovering || phase == GuestJoinPhase::Connecting
        || phase == GuestJoinPhase::Registering;
}

QString joinLinkHint()
{
    // The ellipsis stands for the part that differs per link, so the hint is an example and not a
    // link that can be joined.
    return QStringLiteral("https://") + joinLinkHost() + QStringLiteral("/join#…");
}
