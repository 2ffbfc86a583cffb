/*
 * Picks the sentence a user sees for a failed request; some causes work the caller's action into
 * it, others use fixed text.
 */
#include "models/failure_cause.h"

#include "generated/product_copy.h"

QString messageForCause(FailureCause cause, const QString &action)
{
    switch (cause) {
    case FailureCause::Busy:
        return ProductCopy::failureBusy(action);
    case FailureCause::NotConfirmed:
        return QStringLiteral("No reply from the host. Check whether it worked before you try again.");
    case FailureCause::Disconnected:
        return ProductCopy::failureDisconnected(action);
    case FailureCause::Connecting:
        return QStringLiteral("Still connecting to the host. Try again in a moment.");
    // Leaves the switch for the general sentence below, which also covers a value outside the
    // enum.
    case FailureCause::Unexplained:
        break;
    }
    return ProductCopy::failureUnexplained(action);
}
