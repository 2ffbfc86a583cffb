#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

// The reading and answering habits the stand-in's answer tables share.
namespace standin {

/// The text at `key`; empty when absent or not text.
[[nodiscard]] inline std::string textOf(const boost::json::object &request, const char *key)
{
    const auto *v = request.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

/// The engine's refusal of an action: its code and sentence.
[[nodiscard]] inline boost::json::object refusal(std::string_view code, const std::string &message)
{
    return boost::json::object{{"status", "error"}, {"code", code}, {"message", message}};
}

[[nodiscard]] inline boost::json::array textArray(const std::vector<std::string> &texts)
{
    boost::json::array out;
    out.reserve(texts.size());
    for (const std::string &t : texts)
        out.emplace_back(t);
    return out;
}

} // namespace standin
