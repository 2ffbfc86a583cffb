/*
 * Reads a mix content map into its ordering marks and into a frame of optional fields. The marks
 * are read apart from the body and report no errors, so a fault in the body does not hide them.
 * The body is read step by step, and a fault returns the frame as filled so far.
 */
#include "models/mix/mix_content.h"

MixViewOrder readMixViewOrder(const json::object &content)
{
    MixViewOrder order;
    if (const auto boot = jsonString(content, "boot_id"); boot && !boot->empty())
        order.bootId = std::string(*boot);
    order.viewSeq = jsonInt(content, "view_seq");
    order.cueRev = jsonInt(content, "cue_rev");
    return order;
}

MixContentFrame readMixContent(const json::object &content, std::optional<MixWire<MixSegments>> segments,
                               MixDirectoryCopy directoryCopy)
{
    MixContentFrame frame;
    if (auto name = jsonQString(content, "mix_name"); name && !name->isEmpty())
        frame.mixName = std::move(name);

    if (const auto *downbeat = jsonMember(content, "current_downbeat"); downbeat && !downbeat->is_null()) {
        frame.currentDownbeat = jsonAsNumber(*downbeat);
        if (!frame.currentDownbeat) {
            frame.error = wrongTypeError("current_downbeat", "a number", *downbeat);
            return frame;
        }
    }

    // A result handed in by the caller wins even when it holds an error; the map's own list is
    // parsed only when none was given.
    if (!segments) {
        if (const auto *list = jsonArray(content, "segments"))
            segments = parseMixSegments(*list);
    }
    if (segments) {
        auto &parsed = *segments;
        // Returning here also leaves the cue mode and all later keys unread.
        if (!parsed) {
            frame.error = parsed.error();
            return frame;
        }
        frame.segments = std::move(*parsed);
        frame.cueMode = jsonBool(content, "cue_mode");
    }

    frame.planIntentsHonored = jsonBool(content, "plan_intents_honored");
    frame.undoLastAvailable = jsonBool(content, "undo_last_available");

    if (const auto *intents = jsonArray(content, "plan_intents")) {
        auto parsed = parsePlanIntents(*intents);
        if (!parsed) {
            frame.error = parsed.error();
            return frame;
        }
        frame.planIntents = std::move(*parsed);
    }

    if (const auto *directory = jsonObject(content, "clip_directory")) {
        // Set before the copy choice, so a caller that asked for Leave still gets the pointer.
        frame.clipDirectorySent = directory;
        // This returns from the whole function, so a key read after the directory would be skipped
        // for Leave callers.
        if (directoryCopy == MixDirectoryCopy::Leave)
            return frame;
        MixClipDirectory entries;
        entries.reserve(directory->size());
        for (const auto &entry : *directory) {
            if (const auto *map = entry.value().if_object())
                entries.emplace(std::string(entry.key()), json::object(*map, json::storage_ptr()));
        }
        frame.clipDirectory = std::move(entries);
    }
    return frame;
}
