#pragma once

class EngineStandin;

namespace standin {

/// The library's processing, posture, readiness and scans: "scan_and_match_library" lists the audio
/// files of a folder by name (never following a link, never opening or writing a file) and plays a
/// "scan_progress" run through every stage; the folder then joins the music folders. Installed after
/// the catalogue's answers, whose reads of the same actions it replaces.
void installLibraryAnswers(EngineStandin &engine);

} // namespace standin
