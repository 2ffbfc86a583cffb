#pragma once

// The answers of the crash table: every kind of answer that is not a plain success, as the engine
// sends it for any action.

#include "kit/json.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

enum class Reply { Error, Refusal, Busy, Malformed };

inline const char *nameOf(Reply reply)
{
    switch (reply) {
    case Reply::Error:
        return "Error";
    case Reply::Refusal:
        return "Refusal";
    case Reply::Busy:
        return "Busy";
    case Reply::Malformed:
        break;
    }
    return "Malformed";
}

/// What the engine answers every request of the action with, however often the link asks again: an
/// error with `errorCode`, an ignored request, a busy host, or a reply whose every field a screen
/// reads has the wrong type.
inline json::object answerOf(Reply reply, const std::string &errorCode)
{
    switch (reply) {
    case Reply::Error:
        return {{"status", "error"}, {"code", errorCode}};
    case Reply::Refusal:
        return {{"status", "ignored"}};
    case Reply::Busy:
        return {{"status", "processing"}, {"retry_hint", 0}};
    case Reply::Malformed:
        break;
    }
    return {{"status", json::array{1, 2}},
            {"undone", 7},
            {"pieces_truncated", "many"},
            {"target_bpm", "fast"},
            {"code", json::object{{"nested", true}}},
            {"message", json::array{}},
            {"name", 12},
            {"mix_name", json::array{}},
            {"strength", "strong"},
            {"variety", json::object{}},
            {"mix_quality", 3},
            {"master_gain_db", "loud"},
            {"enabled", 1}};
}

/// The parameter of a table's test: a row of the table and the answer.
using RowAndReply = std::tuple<int, Reply>;

/// Every row of `rows` with every answer.
template <typename Rows>
auto everyRowAndReply(const Rows &rows)
{
    return ::testing::Combine(::testing::Range(0, static_cast<int>(rows.size())),
                              ::testing::Values(Reply::Error, Reply::Refusal, Reply::Busy, Reply::Malformed));
}

/// Names each test by its row's name and the answer.
template <typename Rows>
auto namedByRowAndReply(const Rows &(*rows)())
{
    return [rows](const ::testing::TestParamInfo<RowAndReply> &info) {
        const auto [index, reply] = info.param;
        return std::string(rows().at(static_cast<std::size_t>(index)).name) + nameOf(reply);
    };
}
