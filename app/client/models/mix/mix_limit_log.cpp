/*
 * Builds the warning for an unreadable `mix_limit` block and writes it through Qt's logging.
 */
#include "models/mix/mix_limit_log.h"

#include <QtGlobal>

std::string mixLimitDefectSummary(const std::string &detail)
{
    return "the host sent a mix_limit block this build cannot read (" + detail
        + ") — treating it as \"no limit reported\". The near-limit bar will stay down and Play will stay "
          "enabled; this is a payload defect, not an older host.";
}

void logMixLimitDefect(const std::string &detail)
{
    // The text is passed as an argument, so percent signs in it are not taken as format
    // specifiers.
    qWarning("mix_limit: %s", mixLimitDefectSummary(detail).c_str());
}
