#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// Library replies repeat a few short words in every row (states, sources, genres, keys, artists):
// these readers hand out one shared QString per such word instead of a fresh copy per row. Longer
// texts are read as usual, as are new words once the thread's table is full.

[[nodiscard]] QString repeatedText(std::string_view utf8);
/// As `jsonQString`, through the table.
[[nodiscard]] std::optional<QString> repeatedTextMember(const json::object &map, std::string_view key);
/// The texts of a list, through the table; an entry that is not text is its compact JSON text.
[[nodiscard]] QStringList repeatedTextList(const json::array &list);

/// The writing side: an absent text as null, a list of texts as a JSON array.
[[nodiscard]] json::value textOrNull(const std::optional<QString> &text);
[[nodiscard]] json::array textArray(const QStringList &list);
