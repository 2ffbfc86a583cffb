#pragma once

#include "kit/json.h"

#include <QString>

#include <map>

/// Clip id to directory entry, from the `clip_directory` map of `reply`; entries that are not maps
/// are left out, and anything but a map reads as empty.
[[nodiscard]] inline std::map<QString, json::object> clipDirectoryOf(const json::object &reply)
{
    std::map<QString, json::object> directory;
    if (const json::object *map = jsonObject(reply, "clip_directory")) {
        for (const auto &member : *map) {
            if (member.value().is_object())
                directory.emplace(toQString(member.key()),
                                  json::object(member.value().get_object(), json::storage_ptr()));
        }
    }
    return directory;
}
