/*
 * Joins the two ends, already formatted by the caller, into one label.
 */
#include "models/mix/intent_span_copy.h"

std::string intentSpanCopy(const std::string &start, const std::string &end)
{
    return "Downbeats " + start + " to " + end;
}
