#pragma once

class EngineStandin;

namespace standin {

/// The one mix the engine holds: its status and length, the saved mixes the Home tab lists, opens,
/// renames, duplicates and deletes, a mix started or rebuilt from the lanes, and the answer to
/// "stop_catalog_processing". Knobs:
/// - "mix_refusal_<action>" (a code): that mix library action is refused with it;
/// - "stop_resumes" (a text) and "stop_finishing" (a list of song titles): the stop's reply;
/// - "stop_status" (a text): the stop's status in place of "success";
/// - "mix_limit" (a count): the most sections a mix grows to;
/// - "mix_from_library" (true): the mixes it makes are made of its library's songs, not the shared mix's.
void installHomeAnswers(EngineStandin &engine);

} // namespace standin
