#pragma once

#include <memory>

class EngineStandin;

namespace standin {

class StandinLibrary;

/// One song's engine actions over the generated library: "preview_clip" (a length in `seconds`, or
/// the refusal code of the knob "preview_refusal") and "stop_clip_preview"; "set_clip_kind" with
/// the speech length rules; "process_now" followed by the song's processing pushes (started, then
/// completed, or the knob "process_now_outcome" "failed"/"deferred" with "process_now_remedy");
/// "cloud_full_reanalysis" (estimate, then submit) and its check, one row per named song.
void installSongAnswers(EngineStandin &engine, std::shared_ptr<StandinLibrary> library);

} // namespace standin
