/*
 * Gives each outcome its wire word; a value outside the enum falls past the switch and becomes
 * "lost".
 */
#include "models/action_ack_outcome.h"

QString toWire(ActionAckOutcome outcome)
{
    switch (outcome) {
    case ActionAckOutcome::Applied:
        return QStringLiteral("applied");
    case ActionAckOutcome::Refused:
        return QStringLiteral("refused");
    case ActionAckOutcome::Superseded:
        return QStringLiteral("superseded");
    case ActionAckOutcome::Lost:
        return QStringLiteral("lost");
    }
    return QStringLiteral("lost");
}
