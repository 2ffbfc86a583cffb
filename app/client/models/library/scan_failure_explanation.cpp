/*
 * Explains failed or halted scans in words, from the state the scan recorded.
 * `classifySystemicScanFailure` looks for one cause behind many file failures, preferring the
 * engine's own capability report and otherwise looking for an exception name that dominates the
 * file errors; its result is what `systemicBannerText` words. The remaining functions format
 * single aspects, such as disk figures, technical details or songs left, and `formatScanBytes`
 * gives byte counts the same form in the details and the disk box. Nothing here changes the scan
 * state.
 */
#include "models/library/scan_failure_explanation.h"

#include "generated/product_copy.h"
#include "models/engine_capabilities.h"

#include <QRegularExpression>

#include <cmath>
#include <map>

namespace {

const QString kStemSeparation = QStringLiteral("stem_separation");
const QString kSpeechToText = QStringLiteral("speech_to_text");

// Copy-protected files fail because of what they are, so they count neither towards the threshold
// nor towards the failure share. A failure with no fault recorded does count.
bool isFaultOfTheScan(const ScanFileFailure &failure)
{
    return failure.fault != QStringLiteral("copy_protected");
}

bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

bool isAnyOf(const QString &token, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (token == QLatin1String(name))
            return true;
    }
    return false;
}

// The first matching class wins, so an `ImportError` whose text also says "timed out" is an
// install problem. The token is compared with its case intact, but the text is lowered first, so
// needles must be written in lower case. A dotted name such as "urllib.error.URLError" equals none
// of the listed names and can only be classed through its text.
SystemicFailureKind classOf(const QString &token, const QString &error)
{
    const QString text = error.toLower();
    if (token == QLatin1String("CloudAnnotationsMissing") || text.contains(QLatin1String("cloudannotationsmissing")))
        return SystemicFailureKind::CloudDelivery;
    if (isAnyOf(token, {"ImportError", "ModuleNotFoundError"})
        || containsAny(text, {"dll load failed", ".dll", "winerror 126", "winerror 127", "vcruntime", "msvcp",
                              "libtorch"}))
        return SystemicFailureKind::Install;
    if (isAnyOf(token, {"ConnectionError", "ConnectionAbortedError", "ConnectionRefusedError", "ConnectionResetError",
                        "TimeoutError", "URLError", "HTTPError", "SSLError", "RemoteDisconnected"})
        || containsAny(text, {"max retries exceeded", "name resolution", "connection refused", "connection reset",
                              "network is unreachable", "timed out"}))
        return SystemicFailureKind::Network;
    return SystemicFailureKind::Unknown;
}

std::optional<SystemicScanFailure> fromEngineReport(const ScanProgressState &state, const EngineCapabilityReport &report,
                                                    int failuresOfTheScan)
{
    // A degraded report explains a scan that had failures, or one that localized nothing at all.
    // If songs were localized and no failure counts, the degradation did not show in this scan and
    // is not raised.
    if (!report.reportsDegradation() || (failuresOfTheScan == 0 && state.localized != 0))
        return std::nullopt;
    SystemicScanFailure out{SystemicFailureKind::Install, {}};
    // Each capability is kept once, in report order. `systemicBannerText` compares the list with
    // one-element lists, so a duplicate would cost it the specific headline.
    for (const DegradedCapability &d : report.degraded) {
        if (!out.capabilities.contains(d.capability))
            out.capabilities << d.capability;
    }
    return out;
}

} // namespace

QString formatScanBytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The limit of 3 is the last index of `kUnits`, so larger values stay in TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    QString number;
    // KB and values from 100 up are shown whole, the rest with one decimal: 1536 bytes is "2 KB",
    // 1572864 bytes is "1.5 MB".
    if (unit == 0 || value >= 100.0)
        number = QString::number(std::round(value), 'f', 0);
    else
        number = QString::number(std::round(value * 10.0) / 10.0, 'f', 1);
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString scanFailureDetails(const ScanProgressState &state)
{
    // The heading is unconditional, so the text is never empty, even when the state holds no
    // details.
    QStringList lines{QStringLiteral("Tavolune library scan failed")};
    if (state.errorCode)
        lines << QStringLiteral("code: ") + *state.errorCode;
    if (state.errorMessage)
        lines << *state.errorMessage;
    if (state.diskNeededBytes)
        lines << QStringLiteral("needed: ") + formatScanBytes(*state.diskNeededBytes);
    if (state.diskFreeBytes)
        lines << QStringLiteral("free: ") + formatScanBytes(*state.diskFreeBytes);
    if (state.diskDirectory)
        lines << QStringLiteral("directory: ") + *state.diskDirectory;
    if (state.stoppedReason)
        lines << QStringLiteral("stopped: ") + *state.stoppedReason + QStringLiteral(" (")
                     + state.stoppedRemainingLabel() + QStringLiteral(" left)");
    if (state.stoppedFaultKind)
        lines << QStringLiteral("fault kind: ") + *state.stoppedFaultKind;
    if (!state.unknownStages.isEmpty())
        lines << QStringLiteral("unrecognised stages: ") + state.unknownStages.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> scanDiskFigures(const ScanProgressState &state)
{
    const auto &needed = state.diskNeededBytes;
    const auto &free = state.diskFreeBytes;
    if (needed && free)
        return ProductCopy::onboardingDiskFiguresNeedsAndFree(formatScanBytes(*free), formatScanBytes(*needed));
    if (free)
        return ProductCopy::onboardingDiskFiguresFreeOnly(formatScanBytes(*free));
    if (needed)
        return ProductCopy::onboardingDiskFiguresNeedsOnly(formatScanBytes(*needed));
    return std::nullopt;
}

bool scanShowsDiskBox(const ScanProgressState &state)
{
    return scanDiskFigures(state).has_value() || state.diskDirectory.has_value();
}

QString prepareFailureReason(const std::optional<QString> &faultKind, const std::optional<QString> &remedy)
{
    // A remedy that came with the failure beats the fixed sentences. One made only of spaces
    // counts as absent and falls through to the fault kind.
    if (remedy && !remedy->trimmed().isEmpty())
        return remedy->trimmed();
    static const std::map<QString, QString> kByFault{
        {QStringLiteral("disk_full"), QStringLiteral("This computer is out of disk space.")},
        {QStringLiteral("runtime_broken"), QStringLiteral("Preparing songs for mashups can't start on this computer.")},
        {QStringLiteral("model_unavailable"), QStringLiteral("Tavolune couldn't download a file it needs.")},
        {QStringLiteral("out_of_memory"), QStringLiteral("This computer ran out of memory.")},
    };
    if (faultKind) {
        if (auto it = kByFault.find(*faultKind); it != kByFault.end())
            return it->second;
    }
    return QStringLiteral("Preparing failed for an unknown reason.");
}

std::optional<QString> scanFailureExceptionName(const QString &error)
{
    // QRegularExpression, not std::regex: the latter recurses per character and can overflow the
    // stack on a long engine text.
    static const QRegularExpression kToken(QStringLiteral(R"(^\s*([A-Za-z_][A-Za-z0-9_.]{2,})\s*[:(])"));
    // The word must open the text, have at least three characters and be followed by a colon or
    // parenthesis. "ImportError: x" gives "ImportError", while "Could not open: x" gives none
    // because a second word follows the first.
    const QRegularExpressionMatch match = kToken.match(error);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<SystemicScanFailure> classifySystemicScanFailure(const ScanProgressState &state,
                                                               const EngineCapabilityReport &report)
{
    int counted = 0;
    QStringList order;
    std::map<QString, int> counts;
    std::map<QString, QString> firstError;
    for (const ScanFileFailure &failure : state.fileFailures) {
        if (!isFaultOfTheScan(failure))
            continue;
        // Counted before the name is looked for, so failures without an exception name still weigh
        // in the totals, though they can't become the dominant one.
        ++counted;
        const std::optional<QString> token = scanFailureExceptionName(failure.error);
        if (!token)
            continue;
        // Only the first error text of each name is kept; it later serves as the sample for
        // `classOf`.
        if (counts[*token]++ == 0) {
            order << *token;
            firstError[*token] = failure.error;
        }
    }
    // The engine's report is tried before any threshold, so with a degraded capability a single
    // failure is enough.
    if (auto fromReport = fromEngineReport(state, report, counted))
        return fromReport;
    if (counted < 3 || order.isEmpty())
        return std::nullopt;
    // The strict comparison lets the name seen first win a tie. `order` preserves that sequence,
    // which the map, sorted by name, would lose.
    QString dominant = order.first();
    for (const QString &token : order) {
        if (counts[token] > counts[dominant])
            dominant = token;
    }
    // Three failures must share the name; three different errors are treated as unrelated.
    if (counts[dominant] < 3)
        return std::nullopt;
    // Once some songs were localized, failures must make up more than 80 percent: 8 failed against
    // 2 localized is exactly 0.8 and gives none, 9 against 1 passes. With nothing localized the
    // share is not tested. The cast keeps the division from truncating to an integer.
    if (state.localized != 0 && static_cast<double>(counted) / (state.localized + counted) <= 0.8)
        return std::nullopt;
    return SystemicScanFailure{classOf(dominant, firstError[dominant]), {}};
}

SystemicBannerText systemicBannerText(const SystemicScanFailure &failure)
{
    switch (failure.kind) {
    case SystemicFailureKind::Install: {
        // This general headline stays when several capabilities are degraded, or a single one
        // without its own sentence below. An empty list means the class came from file errors.
        QString headline = QStringLiteral("Some parts of Tavolune aren't working on this computer.");
        if (failure.capabilities.isEmpty())
            headline = QStringLiteral("Tavolune can't prepare songs on this computer.");
        else if (failure.capabilities == QStringList{kStemSeparation})
            headline = QStringLiteral("Preparing songs for mashups isn't working on this computer.");
        else if (failure.capabilities == QStringList{kSpeechToText})
            headline = QStringLiteral("Getting lyrics isn't working on this computer.");
        return {headline, ProductCopy::onboardingSystemicInstallRemediation()};
    }
    case SystemicFailureKind::Network:
        return {QStringLiteral("Couldn't look up these songs online."),
                QStringLiteral("Check your internet connection, then scan again.")};
    case SystemicFailureKind::CloudDelivery:
        return {QStringLiteral("The online analysis for these songs didn't arrive."),
                ProductCopy::onboardingSystemicCloudDeliveryRemediation()};
    // Leaves the switch for the general text below, which also serves as the return for a value
    // outside the enum.
    case SystemicFailureKind::Unknown:
        break;
    }
    return {QStringLiteral("These files all failed with the same error."),
            ProductCopy::onboardingSystemicUnknownRemediation()};
}

QList<std::optional<QString>> scanHaltedDetailLines(const ScanProgressState &state)
{
    QList<std::optional<QString>> lines;
    if (state.stoppedReason)
        lines << QStringLiteral("stopped_reason: ") + *state.stoppedReason;
    if (state.stoppedFaultKind)
        lines << QStringLiteral("fault_kind: ") + *state.stoppedFaultKind;
    // The remaining count and the message are added without a check, so a missing message still
    // takes its place as the last entry.
    lines << QStringLiteral("remaining: ") + state.stoppedRemainingLabel();
    lines << state.stoppedMessage;
    return lines;
}

QString scanHaltedRemainingText(const ScanProgressState &state)
{
    // An unknown count is worded vaguely instead of being shown as zero; a known zero goes on to
    // the plural text.
    if (!state.stoppedRemaining)
        return QStringLiteral("Some songs");
    if (*state.stoppedRemaining == 1)
        return QStringLiteral("1 song");
    return ProductCopy::homeLibraryTrackMany(QString::number(*state.stoppedRemaining));
}
