#pragma once

#include "kit/json.h"

#include <string>

// A small mix for the invitation's tables.

/// One section of song "a" at 120 bpm (2 s a downbeat) with a vocal of song "g" from 20 to 24.
inline std::string mixWith(const char *sectionLines, const char *directory = R"("g":{"title":"Guest"},)")
{
    return std::string(R"({"segments":[{"compseg_index":0,"compseg_uid":"cs-0","start_downbeat":0,
        "downbeats":64,"is_transition":false,"instrumental_clip_id":"a","bpm":120,"main_vocal_lines":[],
        "line_vocal_lines":[],"section_vocal_lines":[)")
           + sectionLines + R"(]}],"clip_directory":{)" + directory + R"("a":{"title":"Alpha"}}})";
}
inline json::object obj(const char *text)
{
    auto parsed = parseJson(text);
    return parsed && parsed->is_object() ? parsed->as_object() : json::object();
}

inline const char *kGuestLine = R"({"clip_id":"g","text":"la","start_downbeat":20,"end_downbeat":24,"lane":"section",
    "segref_id":"u1","line_index":0,"on":false,"chosen":false,"effective_cue":"default"})";

