#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

/// Small pieces the action catalogue builds its frames and reads its replies with.
namespace engine_link {

[[nodiscard]] inline json::string wireText(const QString &text)
{
    return json::string(text.toStdString());
}

[[nodiscard]] inline json::array wireTexts(const QStringList &texts)
{
    json::array out;
    for (const QString &text : texts)
        out.emplace_back(wireText(text));
    return out;
}

/// The reply's `status` is exactly "success".
[[nodiscard]] inline bool succeeded(const json::object &reply)
{
    return jsonString(reply, "status") == std::optional<std::string_view>("success");
}

} // namespace engine_link
