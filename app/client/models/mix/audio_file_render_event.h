#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

/// Progress of one audio file render job of the engine.
struct AudioFileRenderEvent
{
    QString jobId;
    QString state;
    std::optional<double> fraction;
    std::optional<double> secondsLeft;
    std::optional<QString> file;
    std::optional<QString> folder;
    std::optional<QString> path;
    std::optional<QString> message;

    /// Absent unless `job_id` and `state` are text; `code` is accepted and not kept.
    [[nodiscard]] static std::optional<AudioFileRenderEvent> fromJson(const json::object &map);
    bool operator==(const AudioFileRenderEvent &) const = default;
};
