#pragma once

#include <QString>

#include <functional>

class Clock;

/// Writes one action telemetry line: an info record under the tag "action" with `text` as summary,
/// and "[action] <text> t_ms=<epoch ms>" on standard output. Never fails the caller.
void logActionTelemetry(const QString &text, const Clock &clock);

/// Observer of every action line (the text alone), for checks that a line was written once.
/// Returns the observer it replaces; an empty one is skipped.
using ActionTelemetryObserver = std::function<void(const QString &text)>;
ActionTelemetryObserver setActionTelemetryObserver(ActionTelemetryObserver observer);
