#pragma once

#include "kit/json.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

/// Finds the members of one object by key for a reader that asks for many of them. Each search starts
/// just after the member found last, so a reader asking in about the order the sender writes finds
/// each key at once instead of scanning from the front; a key of a length no member has is absent at
/// once. Answers exactly what `jsonMember` answers.
class JsonMemberCursor
{
public:
    explicit JsonMemberCursor(const json::object &map)
        : m_map(map)
    {
        for (const auto &entry : map)
            m_keyLengths |= lengthBit(entry.key().size());
    }

    [[nodiscard]] const json::object &map() const { return m_map; }

    [[nodiscard]] const json::value *find(std::string_view key) const
    {
        if (!(m_keyLengths & lengthBit(key.size())))
            return nullptr;
        const std::size_t n = m_map.size();
        const auto *entries = m_map.begin();
        for (std::size_t tried = 0, i = m_next; tried < n; ++tried, i = i + 1 == n ? 0 : i + 1) {
            const auto entryKey = entries[i].key();
            if (entryKey.size() == key.size() && std::equal(key.begin(), key.end(), entryKey.begin())) {
                m_next = i + 1 == n ? 0 : i + 1;
                return &entries[i].value();
            }
        }
        return nullptr;
    }

    // Typed reads, each as its `json…` reader of kit/json.h answers (another type counts as absent).
    [[nodiscard]] const json::object *object(std::string_view key) const
    {
        const json::value *v = find(key);
        return v ? v->if_object() : nullptr;
    }
    [[nodiscard]] const json::array *array(std::string_view key) const
    {
        const json::value *v = find(key);
        return v ? v->if_array() : nullptr;
    }
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const
    {
        const json::value *v = find(key);
        return v && v->is_bool() ? std::optional(v->get_bool()) : std::nullopt;
    }
    [[nodiscard]] std::optional<double> number(std::string_view key) const
    {
        const json::value *v = find(key);
        return v ? jsonAsNumber(*v) : std::nullopt;
    }
    [[nodiscard]] std::optional<std::string_view> string(std::string_view key) const
    {
        const json::value *v = find(key);
        if (!v || !v->is_string())
            return std::nullopt;
        return std::string_view(v->get_string().data(), v->get_string().size());
    }

private:
    static std::uint64_t lengthBit(std::size_t length) { return std::uint64_t(1) << std::min<std::size_t>(length, 63); }

    const json::object &m_map;
    std::uint64_t m_keyLengths = 0;
    mutable std::size_t m_next = 0;
};
