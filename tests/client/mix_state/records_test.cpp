/*
 * Checks how records are built from the host's JSON and what becomes of input of the wrong shape.
 * The install defect is lenient: odd fields are dropped or replaced, and without a usable kind
 * there is no record. The two count records read their own keys from one shared object; there a
 * value that is neither a whole number nor null throws PoolWireException, while a missing key
 * leaves its field unset.
 */
#include "mix_state_test_support.h"

#include "models/gpu_install_defect.h"
#include "models/library/eligible_residency.h"
#include "models/library/pool_wire_exception.h"
#include "models/library/tier_exclusion_stages.h"

#include <limits>

TEST(GpuInstallDefect, ReadsTheReportAsTheHostSentIt)
{
    // The kind is trimmed, while blank and non-string names are dropped and the surviving one
    // keeps its leading space. A blank evidence source becomes unknown.
    const auto defect = GpuInstallDefect::fromJson(
        jsonValueOf(R"({"kind":"  cuda_missing  ","gpu_names":[" RTX 4090","   ",7],"evidence_source":" "})"));
    ASSERT_TRUE(defect);
    EXPECT_EQ(defect->kind, "cuda_missing");
    EXPECT_EQ(defect->gpuNames, QStringList{" RTX 4090"}) << "names are kept as sent";
    EXPECT_EQ(defect->evidenceSource, "unknown");
    EXPECT_EQ(defect->displayName(), " RTX 4090");
    EXPECT_FALSE(defect->torchCudaBuild);
    // Five fields joined by bars; an absent version is written as null, which keeps the places
    // fixed.
    EXPECT_EQ(defect->signature(), "cuda_missing| RTX 4090|unknown|null|null");
}

TEST(GpuInstallDefect, NoDefectWithoutAKind)
{
    for (const char *text : {R"({"kind":"   "})", R"({"gpu_names":["A"]})", R"({"kind":3})", R"(["kind"])", "null"})
        EXPECT_FALSE(GpuInstallDefect::fromJson(jsonValueOf(text))) << text;
}

TEST(GpuInstallDefect, SignatureTellsDefectsApartByEveryField)
{
    const auto base = GpuInstallDefect::fromJson(jsonValueOf(
        R"({"kind":"k","gpu_names":["A","B"],"evidence_source":"nvidia-smi","torch_version":"2.1","torch_cuda_build":"12.1"})"));
    ASSERT_TRUE(base);
    EXPECT_EQ(base->signature(), "k|A,B|nvidia-smi|2.1|12.1");
    EXPECT_EQ(base->displayName(), "A, B");
    // Only torch_cuda_build is left out, so this signature ends in null instead of 12.1.
    const auto noBuild = GpuInstallDefect::fromJson(
        jsonValueOf(R"({"kind":"k","gpu_names":["A","B"],"evidence_source":"nvidia-smi","torch_version":"2.1"})"));
    EXPECT_NE(base->signature(), noBuild->signature());
    const auto noNames = GpuInstallDefect::fromJson(jsonValueOf(R"({"kind":"k"})"));
    EXPECT_EQ(noNames->displayName(), "NVIDIA graphics card");
}

TEST(EligibleRecords, ReadWholeNumbersAndReportWhatTheHostSent)
{
    const auto eligible = jsonValueOf(
        R"({"resident_main":12.0,"resident_vocals":null,"seeded":"yes","still_preparing_excluded":null,"main_only_excluded":6})");
    const auto residency = EligibleResidency::fromWire(eligible);
    // 12.0 is written as a fraction but is whole, so it counts as 12 and makes the record known.
    EXPECT_TRUE(residency.known);
    EXPECT_EQ(residency.residentMain, 12);
    EXPECT_FALSE(residency.residentVocals);
    EXPECT_FALSE(residency.seeded) << "a seeded flag of another type counts as absent";

    const auto tiers = TierExclusionStages::fromWire(eligible);
    EXPECT_TRUE(tiers.reports(TierStageKey::StillPreparing)) << "reported even with null";
    EXPECT_FALSE(tiers.stillPreparing);
    EXPECT_TRUE(tiers.reports(TierStageKey::MainOnly));
    EXPECT_EQ(tiers.mainOnly, 6);
    EXPECT_FALSE(tiers.reports(TierStageKey::StemFeatures));

    // Whole numbers past the int range are still whole: they clamp rather than fail the reply.
    const auto huge = jsonValueOf(
        R"({"resident_main":3000000000,"resident_vocals":-1e300,"main_only_excluded":1e300})");
    // 3000000000 exceeds the int maximum of 2147483647. Converting an out-of-range double to int
    // is undefined in C++, so the limit has to be applied before the conversion.
    EXPECT_EQ(EligibleResidency::fromWire(huge).residentMain, std::numeric_limits<int>::max());
    EXPECT_EQ(EligibleResidency::fromWire(huge).residentVocals, std::numeric_limits<int>::min());
    EXPECT_EQ(TierExclusionStages::fromWire(huge).mainOnly, std::numeric_limits<int>::max());

    const auto nothing = jsonValueOf(R"({"resident_vocals":3,"seeded":true})");
    EXPECT_EQ(EligibleResidency::fromWire(nothing), EligibleResidency{}) << "without resident_main nothing is known";
    EXPECT_EQ(TierExclusionStages::fromWire(nothing), TierExclusionStages{});
    // An array has no keys, so it reads as an empty record instead of raising the wire error.
    EXPECT_EQ(TierExclusionStages::fromWire(jsonValueOf("[1]")), TierExclusionStages{});
}

TEST(EligibleRecords, ANonWholeCountIsAWireError)
{
    struct Case
    {
        const char *eligible;
        const char *message;
        bool residency;
    };
    // The message names the key, the type received and its value. 1e-300 must fail although it is
    // nearly zero: rounding or a tolerance would accept it as 0.
    const Case cases[] = {
        {R"({"resident_main":"12"})", "eligible.resident_main is not an integer or null (got string: 12)", true},
        {R"({"resident_main":1,"resident_vocals":2.5})",
         "eligible.resident_vocals is not an integer or null (got double: 2.5)", true},
        {R"({"stem_features_excluded":true})",
         "eligible.stem_features_excluded is not an integer or null (got bool: true)", false},
        {R"({"light_with_mashable_parts":1e-300})",
         "eligible.light_with_mashable_parts is not an integer or null (got double: 1e-300)", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eligible);
        try {
            if (c.residency)
                (void)EligibleResidency::fromWire(jsonValueOf(c.eligible));
            else
                (void)TierExclusionStages::fromWire(jsonValueOf(c.eligible));
            // Reached only when the reader didn't throw; the failure is recorded and the loop goes
            // on to the next case.
            ADD_FAILURE() << "no error";
        } catch (const PoolWireException &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}
