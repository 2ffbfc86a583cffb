#pragma once

#include "kit/json.h"
#include "kit/json_fast_parse.h"
#include "models/mix/mix_content.h"
#include "support/fixtures.h"

#include <benchmark/benchmark.h>
#include <boost/json/monotonic_resource.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

// Mix views of a given length for the benchmarks that show how a cost grows with the mix. Mixes of
// other lengths than the large fixture's 150 sections are made from it by the fixtures' own scaling
// script, once per run and length.

/// The section counts the length-taking benchmarks run at.
inline void mixLengths(benchmark::internal::Benchmark *bench)
{
    for (const int sections : {38, 75, 150, 300, 600})
        bench->Arg(sections);
}

/// The view of a mix of `sections` sections ("" when it cannot be made): the large fixture's first
/// sections, or its sections followed by copies of them with other ids and later times.
inline const std::string &scaledMixText(int sections)
{
    static std::map<int, std::string> made;
    if (sections == 150)
        return largeMixText();
    if (const auto it = made.find(sections); it != made.end())
        return it->second;
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path dir = fs::temp_directory_path(ignored) / ("tavolune-bench-mix-" + std::to_string(::getpid()));
    fs::create_directories(dir, ignored);
    const fs::path out = dir / ("mix-" + std::to_string(sections) + ".json");
    const std::string command = "python3 '" + std::string(TAVOLUNE_FIXTURES_DIR) + "/mix/scale_mix.py' "
                                + std::to_string(sections) + " '" + out.string() + "' >/dev/null";
    std::string text;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        text = bytes.str();
    }
    fs::remove_all(dir, ignored);
    return made.emplace(sections, std::move(text)).first->second;
}

/// Where the benchmarks' playhead stands: inside the first 38 sections, so that every length shows
/// the same sections around it.
inline constexpr double kBenchPlayhead = 300.0;

/// Two views of one mix to alternate, as whole frames: `first` as made, `second` with either one
/// section at kBenchPlayhead changed (a unit of its section lane swapped for another song) or every
/// section and line changed (a new mix). Empty texts when the mix could not be read.
struct AlternateViews
{
    std::string first;
    std::string second;
};
enum class ViewChange { OneSection, Everything };
inline AlternateViews alternateViews(int sections, ViewChange change)
{
    auto frame = parseJson(scaledMixText(sections));
    json::value *content = frame && frame->is_object() ? frame->get_object().if_contains("mix_content") : nullptr;
    json::value *segments = content && content->is_object() ? content->get_object().if_contains("segments") : nullptr;
    json::array *list = segments ? segments->if_array() : nullptr;
    if (!list)
        return {};
    AlternateViews views{encodeJson(*frame), {}};
    if (change == ViewChange::Everything) {
        for (auto &item : *list) {
            json::object &section = item.as_object();
            section["compseg_uid"] = std::string(section["compseg_uid"].as_string()) + "-new";
            for (const char *lane : {"main_vocal_lines", "section_vocal_lines", "line_vocal_lines"}) {
                for (auto &line : section[lane].as_array()) {
                    json::object &map = line.as_object();
                    map["segref_id"] = std::string(map["segref_id"].as_string()) + "-new";
                    map["text"] = std::string(map["text"].as_string()) + " again";
                }
            }
        }
    } else {
        // The section lane's first unit at the playhead takes the song of another section's unit.
        json::object *at = nullptr;
        std::string otherClip;
        for (auto &item : *list) {
            json::object &section = item.as_object();
            const double start = section["start_downbeat"].to_number<double>();
            const double end = start + section["downbeats"].to_number<double>();
            json::array &lines = section["section_vocal_lines"].as_array();
            if (!at && start <= kBenchPlayhead && kBenchPlayhead < end && !lines.empty())
                at = &section;
            else if (otherClip.empty() && !lines.empty() && start > kBenchPlayhead)
                otherClip = std::string(lines.front().as_object()["clip_id"].as_string());
        }
        if (!at || otherClip.empty())
            return {};
        json::array &lines = (*at)["section_vocal_lines"].as_array();
        const json::value unit = lines.front().as_object()["segref_id"];
        for (auto &line : lines) {
            if (line.as_object()["segref_id"] == unit)
                line.as_object()["clip_id"] = otherClip;
        }
    }
    views.second = encodeJson(*frame);
    return views;
}

/// A frame parsed as the link parses it: its mix content map and the sections read from the text.
struct ParsedView
{
    boost::json::monotonic_resource arena;
    std::optional<json::value> frame;
    std::optional<MixWire<MixSegments>> sections;
    [[nodiscard]] const json::object *content() const
    {
        return frame && frame->is_object() ? jsonObject(frame->get_object(), "mix_content") : nullptr;
    }
};
inline std::unique_ptr<ParsedView> parseView(const std::string &text)
{
    auto view = std::make_unique<ParsedView>();
    MixSegmentsClaim claim;
    auto parsed = parseJsonFast(text, json::storage_ptr(&view->arena), &claim);
    if (parsed)
        view->frame = std::move(*parsed);
    view->sections = claim.take();
    return view;
}

