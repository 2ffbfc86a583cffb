#pragma once

class EngineStandin;

namespace standin {

/// The saved mixes the Home tab lists, opens, renames, duplicates and deletes, and the answer to
/// "stop_catalog_processing". Knobs:
/// - "mix_refusal_<action>" (a code): that mix library action is refused with it;
/// - "stop_resumes" (a text) and "stop_finishing" (a list of song titles): the stop's reply;
/// - "stop_status" (a text): the stop's status in place of "success".
void installHomeAnswers(EngineStandin &engine);

} // namespace standin
