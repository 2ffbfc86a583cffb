#pragma once

#include "services/guest/guest_session_store.h"

#include <QString>

#include <optional>

/// The symbol over a join failure.
enum class JoinFailureSymbol { GuestsOff, Account, Error };

/// What the join page says of a failure.
struct JoinFailureCopy
{
    JoinFailureSymbol symbol;
    QString title;
    QString explanation;
};

[[nodiscard]] JoinFailureCopy joinFailureCopy(GuestJoinFailure failure);

/// The last, main action of the failure view.
enum class JoinFailureRetry { Rejoin, TryPairingAgain, TryAgain };

/// Which actions the failure view offers besides "Leave".
struct JoinFailureActions
{
    bool continueAsGuest = false;
    /// "Type the address" / "Fix the address", or none.
    std::optional<QString> manualLabel;
    JoinFailureRetry retry = JoinFailureRetry::TryAgain;
};

/// `holdsLinkAndHost`: the store still has the link and the host it found.
[[nodiscard]] JoinFailureActions joinFailureActions(GuestJoinFailure failure, bool canJoinAsGuest,
                                                    bool holdsLinkAndHost);

/// The working view's line for a phase in flight; empty for any other phase.
[[nodiscard]] QString joinWorkingLine(GuestJoinPhase phase);

/// The page shows the working view for these phases.
[[nodiscard]] bool joinIsInFlight(GuestJoinPhase phase);

/// The example join link in the link field: this site's address and "/join#…".
[[nodiscard]] QString joinLinkHint();
