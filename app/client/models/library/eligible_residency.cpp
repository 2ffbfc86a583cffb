/*
 * Reads the residency block from JSON, taking each count through readEligibleCount.
 */
#include "models/library/eligible_residency.h"

#include "models/library/eligible_wire.h"

EligibleResidency EligibleResidency::fromWire(const json::value &value)
{
    const auto *obj = value.if_object();
    if (!obj || !obj->contains("resident_main"))
        return {};
    EligibleResidency residency;
    residency.residentMain = readEligibleCount(*obj, "resident_main");
    residency.residentVocals = readEligibleCount(*obj, "resident_vocals");
    residency.seeded = jsonBool(*obj, "seeded");
    // Set even when resident_main is null, so a reported but empty count differs from an
    // unreported one.
    residency.known = true;
    return residency;
}
