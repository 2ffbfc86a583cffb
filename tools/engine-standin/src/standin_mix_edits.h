#pragma once

class EngineStandin;

namespace standin {

/// The engine's answers to the roll's and the inspector's edits of the mix it holds: cues and cue
/// mode, vocal extensions, dismissals and advances, vocal swaps, rejections and restores, main-song
/// switches, the section overview, the mix's growth at its end, section regenerations and the undo of
/// the last edit. Each change is made to the mix's content, which every client then gets as a newer
/// mix view.
void installMixEditAnswers(EngineStandin &engine);

/// The mix grows by `sections` at its end, as "extend_mix_forward" grows it; false when it could not.
bool growMix(EngineStandin &engine, int sections);

} // namespace standin
