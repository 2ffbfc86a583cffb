/*
 * Table-driven checks of the functions that turn scan state, engine capability reports and raw
 * error strings into the wording a user reads. Small builders make the failures, scan states and
 * reports. Each table row is then passed to one function and compared with the exact expected text
 * or verdict. No engine, link or widget takes part, so a failing row points at the wording or
 * classification rules, and the trace names the row.
 */
#include "models/engine_capabilities.h"
#include "models/library/scan_estimates.h"
#include "models/library/scan_failure_explanation.h"
#include "services/engine_link/failure_copy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The same file name goes into each failure, so cases differ just in the error text and the
// optional fault kind.
ScanFileFailure failure(const QString &error, std::optional<QString> fault = std::nullopt)
{
    return ScanFileFailure{QStringLiteral("song.mp3"), error, std::move(fault), std::nullopt};
}

// `localized` is the number of playable songs that the classifier weighs against the failures;
// with 0 a few equal errors are enough for a verdict, with 40 even ten are not.
ScanProgressState withFailures(std::vector<ScanFileFailure> failures, int localized)
{
    ScanProgressState s;
    s.stage = ScanStage::Completed;
    s.fileFailures = std::move(failures);
    s.localized = localized;
    return s;
}

std::vector<ScanFileFailure> repeated(int n, const QString &error)
{
    // The cast would turn a negative count into a huge size, so `n` must be zero or more.
    return std::vector<ScanFileFailure>(static_cast<size_t>(n), failure(error));
}

EngineCapabilityReport degradedReport(QStringList names)
{
    EngineCapabilityReport report;
    report.phase = QStringLiteral("complete");
    // Names go in as given, repeats included, so dropping duplicates is left to the classifier and
    // can be checked there.
    for (const QString &name : names)
        report.degraded.push_back(DegradedCapability{name, {}, QStringLiteral("broken")});
    return report;
}

} // namespace

TEST(ScanExplanation, FormatScanBytesStepsByTheBinaryUnit)
{
    // KB values are rounded to whole numbers: 1536 / 1024 = 1.5 gives "2 KB". From MB on, small
    // values keep one decimal (5905580032 / 2^30 = 5.5 GB), while 100 MB drops it. TB is the last
    // unit, so 2^60 bytes are 2^60 / 2^40 = 1048576 TB and not a larger unit.
    const struct
    {
        std::int64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048576, "1.0 MB"},
        {104857600, "100 MB"},
        {5905580032, "5.5 GB"},
        {1099511627776, "1.0 TB"},
        {std::int64_t{1} << 60, "1048576 TB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatScanBytes(c.bytes), QString::fromUtf8(c.text));
    }
}

TEST(ScanExplanation, RoughDurationKeepsEveryDigitOfAHugeEstimate)
{
    // Through a 64-bit integer this would wrap; written from the double it keeps all 301 digits.
    const QString huge = roughDuration(3.6e303);
    // 3.6e303 seconds / 3600 = 1e300 hours, a 1 followed by 300 zeros. That makes 301 digits, and
    // the other 6 characters of the expected size are the unit behind the number.
    EXPECT_TRUE(huge.startsWith(QLatin1String("1000000"))) << huge.toStdString();
    EXPECT_EQ(huge.size(), 301 + 6);
    // NaN fails every ordered comparison, so it can't be sorted into a range by size; it has to
    // end in the shortest phrase instead of being printed as a number.
    EXPECT_EQ(roughDuration(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("under a minute"));
}

TEST(ScanExplanation, EstimateSentenceNeverShowsARangeOfOnePhrase)
{
    struct Case
    {
        const char *name;
        // `low` and `high` are the bounds of a range, `eta` is the single estimate and `perSong`
        // the measured seconds for one song. An empty `sentence` means that no estimate may be
        // shown.
        std::optional<double> low, high, eta, perSong;
        std::optional<QString> sentence;
    };
    // Bounds of 60 and 600 read differently and form a range. Bounds of 100 and 140 both read "2
    // minutes", so the range gives way to the single estimate of 120 seconds. That estimate is
    // shown just when a per-song time backs it; without one there is no sentence at all, whether
    // or not bounds were given.
    const Case cases[] = {
        {"distinct bounds", 60, 600, std::nullopt, std::nullopt,
         QStringLiteral("Estimated time left: 1 minute to 10 minutes. You don't have to wait here.")},
        {"same phrase, per-song time known", 100, 140, 120, 4,
         QStringLiteral("Estimated time left: 2 minutes. You don't have to wait here.")},
        {"same phrase, no per-song time", 100, 140, 120, std::nullopt, std::nullopt},
        {"single estimate without per-song time", std::nullopt, std::nullopt, 120, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScanProgressState s;
        s.prepareEtaLowSeconds = c.low;
        s.prepareEtaHighSeconds = c.high;
        s.prepareEtaSeconds = c.eta;
        s.prepareSecondsPerItem = c.perSong;
        // Both partial fields are set in each row, so a missing note can be due only to the
        // missing sentence.
        s.prepareEtaPartial = true;
        s.prepareUntimedSongs = 3;
        EXPECT_EQ(scanEstimateSentence(s), c.sentence);
        // The partial note rides on the sentence.
        EXPECT_EQ(scanEstimatePartialNote(s).has_value(), c.sentence.has_value());
    }
}

TEST(ScanExplanation, ClassifierEdgeCases)
{
    // No capability is listed as degraded here, so the verdict in rows using this report has to
    // come from the file failures.
    const EngineCapabilityReport healthy;
    struct Case
    {
        const char *name;
        ScanProgressState state;
        EngineCapabilityReport report;
        std::optional<SystemicScanFailure> expected;
    };
    // Inserting at the front puts the three ValueErrors ahead of the three KeyErrors. The order
    // matters: both tokens occur three times, and the first one met has to win.
    std::vector<ScanFileFailure> tie = repeated(3, QStringLiteral("KeyError: 'x'"));
    const auto timeouts = repeated(3, QStringLiteral("ValueError: read timed out"));
    tie.insert(tie.begin(), timeouts.begin(), timeouts.end());
    // Five equal errors with nothing playable would pass the count of three that suffices in other
    // rows, so here the `copy_protected` fault kind is what keeps the verdict empty.
    std::vector<ScanFileFailure> protectedOnly(5, failure(QStringLiteral("DRMError: locked"), QStringLiteral("copy_protected")));
    // Two rules show in these rows. Equal exception names need at least three occurrences and must
    // outweigh the playable songs: ten against 2 give a verdict, ten against 40 don't. A degraded
    // capability needs no such repetition: one failure beside 9 playable songs is enough, and so
    // is an empty library without failures, but 5 playable songs without failures give none.
    // Errors with no exception name never add up, even five identical ones.
    const Case cases[] = {
        {"two equal tokens", withFailures(repeated(2, QStringLiteral("ImportError: torch")), 0), healthy, std::nullopt},
        {"three ImportError, nothing playable", withFailures(repeated(3, QStringLiteral("ImportError: no torch")), 0),
         healthy, SystemicScanFailure{SystemicFailureKind::Install, {}}},
        {"ten ConnectionError, 40 playable", withFailures(repeated(10, QStringLiteral("ConnectionError: refused")), 40),
         healthy, std::nullopt},
        {"ten ConnectionError, 2 playable", withFailures(repeated(10, QStringLiteral("ConnectionError: refused")), 2),
         healthy, SystemicScanFailure{SystemicFailureKind::Network, {}}},
        // The token met first wins the tie; its remembered text ("timed out") decides the class.
        {"a tie", withFailures(tie, 0), healthy, SystemicScanFailure{SystemicFailureKind::Network, {}}},
        {"copy-protected only", withFailures(protectedOnly, 0), healthy, std::nullopt},
        {"degraded separation, no file failures", withFailures({}, 0), degradedReport({QStringLiteral("stem_separation")}),
         SystemicScanFailure{SystemicFailureKind::Install, {QStringLiteral("stem_separation")}}},
        {"degraded but songs playable and no failures", withFailures({}, 5),
         degradedReport({QStringLiteral("stem_separation")}), std::nullopt},
        {"degraded names kept once, in order", withFailures(repeated(1, QStringLiteral("x")), 9),
         degradedReport({QStringLiteral("speech_to_text"), QStringLiteral("stem_separation"), QStringLiteral("speech_to_text")}),
         SystemicScanFailure{SystemicFailureKind::Install, {QStringLiteral("speech_to_text"), QStringLiteral("stem_separation")}}},
        {"cloud delivery by text", withFailures(repeated(3, QStringLiteral("RuntimeError: CloudAnnotationsMissing for clip")), 0),
         healthy, SystemicScanFailure{SystemicFailureKind::CloudDelivery, {}}},
        {"dll in the text is an install fault", withFailures(repeated(4, QStringLiteral("OSError: DLL load failed")), 0),
         healthy, SystemicScanFailure{SystemicFailureKind::Install, {}}},
        {"same unknown error", withFailures(repeated(3, QStringLiteral("ValueError: bad header")), 0), healthy,
         SystemicScanFailure{SystemicFailureKind::Unknown, {}}},
        {"errors without a token", withFailures(repeated(5, QStringLiteral("something broke")), 0), healthy, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifySystemicScanFailure(c.state, c.report), c.expected);
    }
}

TEST(ScanExplanation, ExceptionNameSurvivesALongEngineText)
{
    // The name must run up to the colon whatever its length; a length cap or an exhausted match
    // limit would show here as a cut or missing name.
    const QString longText = QString(200000, QLatin1Char('a')) + QStringLiteral(": tail");
    EXPECT_EQ(scanFailureExceptionName(longText), longText.left(200000));
    // Text in front of a colon is not enough to be an exception name: "ab" is turned down.
    EXPECT_EQ(scanFailureExceptionName(QStringLiteral("  ab: x")), std::nullopt);
    // The leading blank and the bracketed argument are dropped, while the dotted module path stays
    // part of the name.
    EXPECT_EQ(scanFailureExceptionName(QStringLiteral(" torch.cuda.OutOfMemoryError(oom)")),
              QStringLiteral("torch.cuda.OutOfMemoryError"));
}

TEST(ScanExplanation, SystemicBannerRows)
{
    // QStringLiteral works on literals, so the macro has to expand to a quoted string or this line
    // won't compile.
    const QString email = QStringLiteral(TAVOLUNE_SUPPORT_EMAIL);
    struct Case
    {
        SystemicScanFailure failure;
        const char *headline;
        QString remedy;
    };
    // Install failures share this remedy; what varies with the degraded capabilities is the
    // headline.
    const QString install = "Install Tavolune again to repair it. If that doesn't help, email " + email
                            + " and include the details below.";
    // Exactly one capability with wording of its own gets a specific headline. One without such
    // wording ("gpu_runtime"), or two at once, falls back to "Some parts", and an empty list means
    // that songs can't be prepared at all.
    const Case cases[] = {
        {{SystemicFailureKind::Install, {}}, "Tavolune can't prepare songs on this computer.", install},
        {{SystemicFailureKind::Install, {"stem_separation"}}, "Preparing songs for mashups isn't working on this computer.",
         install},
        {{SystemicFailureKind::Install, {"speech_to_text"}}, "Getting lyrics isn't working on this computer.", install},
        {{SystemicFailureKind::Install, {"gpu_runtime"}}, "Some parts of Tavolune aren't working on this computer.",
         install},
        {{SystemicFailureKind::Install, {"stem_separation", "speech_to_text"}},
         "Some parts of Tavolune aren't working on this computer.", install},
        {{SystemicFailureKind::Network, {}}, "Couldn't look up these songs online.",
         "Check your internet connection, then scan again."},
        {{SystemicFailureKind::CloudDelivery, {}}, "The online analysis for these songs didn't arrive.",
         "Scan this folder again later. If it keeps happening, email " + email + " and include the details below."},
        {{SystemicFailureKind::Unknown, {}}, "These files all failed with the same error.",
         "Email " + email + " and include the details below so we can look into it."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headline);
        EXPECT_EQ(systemicBannerText(c.failure), (SystemicBannerText{QString::fromUtf8(c.headline), c.remedy}));
    }
}

TEST(ScanExplanation, DetailsLinesKeepTheirOrder)
{
    ScanProgressState s;
    s.stage = ScanStage::Error;
    s.errorCode = QStringLiteral("insufficient_disk");
    s.errorMessage = QStringLiteral("disk is full");
    // Sizes pass through the same rounding as elsewhere, so 1536 bytes appear as "2 KB" in the
    // expected text.
    s.diskNeededBytes = 1536;
    s.diskFreeBytes = 512;
    s.diskDirectory = QStringLiteral("/music");
    // The remaining count is left unset on purpose: the stop line must then say "unknown left"
    // rather than 0.
    s.stoppedReason = QStringLiteral("disk_full");
    s.stoppedFaultKind = QStringLiteral("disk_full");
    s.unknownStages = {QStringLiteral("warp"), QStringLiteral("weft")};
    EXPECT_EQ(scanFailureDetails(s), QStringLiteral("Tavolune library scan failed\ncode: insufficient_disk\ndisk is full\n"
                                                    "needed: 2 KB\nfree: 512 B\ndirectory: /music\n"
                                                    "stopped: disk_full (unknown left)\nfault kind: disk_full\n"
                                                    "unrecognised stages: warp, weft"));
    // Lines for unset fields are left out entirely, so a default state yields the title alone.
    EXPECT_EQ(scanFailureDetails(ScanProgressState{}), QStringLiteral("Tavolune library scan failed"));

    // The stop reason and fault kind set above carry over. The halted lines use raw field names,
    // print the count on a line of its own and trim the blanks around the message.
    s.stoppedRemaining = 4;
    s.stoppedMessage = QStringLiteral("  out of space  ");
    EXPECT_EQ(joinDetails(scanHaltedDetailLines(s)),
              QStringLiteral("stopped_reason: disk_full\nfault_kind: disk_full\nremaining: 4\nout of space"));
}

TEST(ScanExplanation, DiskFiguresAndFailureReasons)
{
    // One state is filled step by step, so each check relies on the assignments before it.
    ScanProgressState s;
    EXPECT_FALSE(scanShowsDiskBox(s));
    // A directory alone brings up the box, but without a size there is no sentence to put in it.
    s.diskDirectory = QStringLiteral("/music");
    EXPECT_TRUE(scanShowsDiskBox(s));
    EXPECT_EQ(scanDiskFigures(s), std::nullopt);
    s.diskFreeBytes = 2048;
    EXPECT_EQ(scanDiskFigures(s), QStringLiteral("2 KB free."));
    s.diskNeededBytes = 1048576;
    EXPECT_EQ(scanDiskFigures(s), QStringLiteral("1.0 MB needed. 2 KB free."));
    // Either figure can stand alone; dropping the free size must leave no trace of its half of the
    // sentence.
    s.diskFreeBytes.reset();
    EXPECT_EQ(scanDiskFigures(s), QStringLiteral("1.0 MB needed."));

    // A remedy wins over the fault kind when something is left of it after trimming: " Free some
    // space. " is used, three blanks are not. A kind without wording of its own reads the same as
    // no kind.
    const struct
    {
        std::optional<QString> fault, remedy;
        const char *reason;
    } reasons[] = {
        {QStringLiteral("disk_full"), QStringLiteral("   "), "This computer is out of disk space."},
        {QStringLiteral("disk_full"), QStringLiteral(" Free some space. "), "Free some space."},
        {std::nullopt, std::nullopt, "Preparing failed for an unknown reason."},
        {QStringLiteral("runtime_broken"), std::nullopt, "Preparing songs for mashups can't start on this computer."},
        {QStringLiteral("model_unavailable"), std::nullopt, "Tavolune couldn't download a file it needs."},
        {QStringLiteral("out_of_memory"), std::nullopt, "This computer ran out of memory."},
        {QStringLiteral("gremlins"), std::nullopt, "Preparing failed for an unknown reason."},
    };
    for (const auto &r : reasons) {
        SCOPED_TRACE(r.reason);
        EXPECT_EQ(prepareFailureReason(r.fault, r.remedy), QString::fromUtf8(r.reason));
    }
}
