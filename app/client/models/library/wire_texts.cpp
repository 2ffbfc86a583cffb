/*
 * Converts texts between JSON and Qt, sharing one QString among repeats of a short text. The list
 * and member readers go through repeatedText, which owns the table; the two writers do not use it.
 */
#include "models/library/wire_texts.h"

#include <functional>
#include <string>
#include <unordered_map>

namespace {

constexpr std::size_t kLongestShared = 48;
constexpr std::size_t kMostShared = 4096;

// is_transparent, with the equal_to<> in Table, lets find take a string_view, so a hit allocates
// no std::string.
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using Table = std::unordered_map<std::string, QString, TextHash, std::equal_to<>>;

} // namespace

QString repeatedText(std::string_view utf8)
{
    // The limit counts UTF-8 bytes, not characters.
    if (utf8.size() > kLongestShared)
        return toQString(utf8);
    // One table per thread needs no lock; its entries live until the thread ends.
    thread_local Table table;
    if (const auto found = table.find(utf8); found != table.end())
        return found->second;
    QString text = toQString(utf8);
    // Nothing is evicted: after 4096 entries a new text is converted on every call.
    if (table.size() < kMostShared)
        table.emplace(std::string(utf8), text);
    return text;
}

std::optional<QString> repeatedTextMember(const json::object &map, std::string_view key)
{
    if (const auto text = jsonString(map, key))
        return repeatedText(*text);
    return std::nullopt;
}

QStringList repeatedTextList(const json::array &list)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const json::value &e : list)
        if (e.is_string()) {
            const json::string &text = e.get_string();
            out.append(repeatedText(std::string_view(text.data(), text.size())));
        } else {
            out.append(jsonValueText(e));
        }
    return out;
}

json::value textOrNull(const std::optional<QString> &text)
{
    return text ? json::value(text->toStdString()) : json::value(nullptr);
}

json::array textArray(const QStringList &list)
{
    json::array out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString &s : list)
        out.emplace_back(s.toStdString());
    return out;
}
