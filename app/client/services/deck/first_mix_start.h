#pragma once

#include "state/deck/mix_start_intent.h"

#include <qcoro/qcorotask.h>

/// Starts a mix with the ask's playlists, announces it, hands the screen over and presses play once
/// the play step says the mix is built, telling the user on the ask's messenger what went wrong.
/// The run keeps its own state: it reaches the caller only through `stillShown`, `isCancelled` and
/// the `QPointer` to the messenger, so it may outlive the screen that started it. A failed or
/// refused "start_mix" gives `NotStarted`; failures of the play step and of `onStarted`, and
/// program errors (`std::logic_error`), reach the caller.
[[nodiscard]] QCoro::Task<FirstMixStart> startMixThenPlay(FirstMixStartAsk ask);
