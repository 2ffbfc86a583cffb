/*
 * Logs each learned gesture as an action line, then passes it to a replaceable sink held with its
 * clock in one function-local static.
 */
#include "kit/log/tutorial_gesture.h"

#include "kit/clock.h"
#include "kit/log/action_telemetry.h"

#include <utility>

namespace {

struct GestureSink
{
    TutorialGestureSink sink;
    Clock *clock = nullptr;
};

GestureSink &current()
{
    static GestureSink instance;
    return instance;
}

} // namespace

TutorialGestureSink setTutorialGestureSink(TutorialGestureSink sink, Clock *clock)
{
    // Only the pointer is kept, so the clock must outlive its use here; null selects
    // Clock::system().
    current().clock = clock;
    return std::exchange(current().sink, std::move(sink));
}

void recordTutorialGesture(const QString &gesture)
{
    GestureSink &state = current();
    logActionTelemetry(QStringLiteral("gesture ") + gesture, state.clock ? *state.clock : Clock::system());
    if (state.sink)
        state.sink(gesture);
}
