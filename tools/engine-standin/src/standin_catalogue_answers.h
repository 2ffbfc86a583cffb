#pragma once

class EngineStandin;

namespace standin {

/// Plausible answers to the client's whole action catalogue over a small synthetic library: a few
/// dozen clips, user and pack playlists, settings that read back what was set, a mix whose
/// generation surplus rises once started, and the progress pushes that follow a "computing" or
/// "started" answer. Frame-named paths are echoed, never opened.
void installCatalogueAnswers(EngineStandin &engine);

} // namespace standin
