#pragma once

#include "kit/json.h"
#include "models/packs/collections_errors.h"

#include <QString>

// The reading habits the pack formats share.
namespace pack_json {

[[noreturn]] inline void wire(const QString &message)
{
    throw CollectionsWireDataError(message);
}

/// The member as the error texts write it: "null" when absent.
[[nodiscard]] inline QString memberText(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    return v ? jsonValueText(*v) : QStringLiteral("null");
}

/// Absent or null gives none; an array its elements; anything else fails as "<what> is not a list".
[[nodiscard]] inline const json::array *optionalArray(const json::object &obj, std::string_view key,
                                                      const QString &what)
{
    const auto *v = obj.if_contains(key);
    if (!v || v->is_null())
        return nullptr;
    if (!v->is_array())
        wire(what + QStringLiteral(" is not a list"));
    return &v->get_array();
}

} // namespace pack_json
