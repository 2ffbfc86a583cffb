#pragma once

#include <QString>

#include <functional>

class Clock;

/// Where learned gestures go once start-up has made the tutorial: its `noteGesture`.
using TutorialGestureSink = std::function<void(const QString &gesture)>;

/// Sets the process-wide gesture sink and the clock of the telemetry line; start-up does it once.
/// Returns the sink it replaces. An empty sink (or none yet) leaves only the telemetry line.
TutorialGestureSink setTutorialGestureSink(TutorialGestureSink sink, Clock *clock = nullptr);

/// Any screen or store reports a learned gesture here: the action line "gesture <id>", then the sink.
void recordTutorialGesture(const QString &gesture);
