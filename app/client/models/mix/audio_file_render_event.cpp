/*
 * Builds a render progress event from a JSON object, refusing it when the job id or state is
 * missing.
 */
#include "models/mix/audio_file_render_event.h"

std::optional<AudioFileRenderEvent> AudioFileRenderEvent::fromJson(const json::object &map)
{
    auto jobId = jsonQString(map, "job_id");
    auto state = jsonQString(map, "state");
    if (!jobId || !state)
        return std::nullopt;
    // Values are matched to members by position, so this order must follow the struct's
    // declaration.
    return AudioFileRenderEvent{std::move(*jobId),           std::move(*state),
                                jsonNumber(map, "fraction"), jsonNumber(map, "seconds_left"),
                                jsonQString(map, "file"),    jsonQString(map, "folder"),
                                jsonQString(map, "path"),    jsonQString(map, "message")};
}
