#pragma once

#include "models/library/scan_progress_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct EngineCapabilityReport;

/// Why many files of one scan failed together, most specific first.
enum class SystemicFailureKind { Install, Network, CloudDelivery, Unknown };

struct SystemicScanFailure
{
    SystemicFailureKind kind = SystemicFailureKind::Unknown;
    /// The degraded engine capabilities behind an `Install` found in the engine's report; empty when
    /// the class came from the file errors.
    QStringList capabilities;
    bool operator==(const SystemicScanFailure &) const = default;
};

/// The headline and the remedy of the systemic failure banner.
struct SystemicBannerText
{
    QString headline;
    QString remedy;
    bool operator==(const SystemicBannerText &) const = default;
};

/// The technical text of a failed scan, one fact a line, for the details block and the clipboard.
[[nodiscard]] QString scanFailureDetails(const ScanProgressState &state);
/// Bytes in binary steps up to TB ("512 B", "2 KB", "1.0 MB", "150 GB").
[[nodiscard]] QString formatScanBytes(std::int64_t bytes);
/// The figure line of the disk box; none when neither byte count is known.
[[nodiscard]] std::optional<QString> scanDiskFigures(const ScanProgressState &state);
/// The disk box shows: a figure or the disk's folder is known.
[[nodiscard]] bool scanShowsDiskBox(const ScanProgressState &state);
/// One sentence for a song that could not be prepared.
[[nodiscard]] QString prepareFailureReason(const std::optional<QString> &faultKind,
                                           const std::optional<QString> &remedy);
/// The leading exception name of an engine error text ("ImportError: …"), else none.
[[nodiscard]] std::optional<QString> scanFailureExceptionName(const QString &error);
/// One cause behind the scan's failures, or none when they look unrelated or too few.
[[nodiscard]] std::optional<SystemicScanFailure> classifySystemicScanFailure(const ScanProgressState &state,
                                                                            const EngineCapabilityReport &report);
[[nodiscard]] SystemicBannerText systemicBannerText(const SystemicScanFailure &failure);
/// The lines of the halted details of a scan that stopped early, before they are joined.
[[nodiscard]] QList<std::optional<QString>> scanHaltedDetailLines(const ScanProgressState &state);
/// How the halted banner counts the songs left: "Some songs", "1 song", "N songs".
[[nodiscard]] QString scanHaltedRemainingText(const ScanProgressState &state);
