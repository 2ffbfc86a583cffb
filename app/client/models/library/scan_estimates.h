#pragma once

#include "models/library/scan_progress_state.h"

#include <QString>

#include <optional>

/// A coarse phrase for a time left ("under a minute", "2 minutes", "1.5 hours").
[[nodiscard]] QString roughDuration(double seconds);
/// "Estimated time left: …", or none when the engine gave no usable estimate.
[[nodiscard]] std::optional<QString> scanEstimateSentence(const ScanProgressState &state);
/// The songs the estimate leaves out; none unless there is an estimate sentence and it is partial.
[[nodiscard]] std::optional<QString> scanEstimatePartialNote(const ScanProgressState &state);
/// Separation not yet in the estimate; none when nothing is still to go.
[[nodiscard]] std::optional<QString> scanEstimateSeparationNote(const ScanProgressState &state, int stillToGo);
