#pragma once

#include "kit/json_fast_parse.h"
#include "models/mix/mix_segment.h"
#include "models/mix/mix_wire_error.h"
#include "models/mix/plan_intent.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/// The engine boot and view ordering marks of a mix content map. They are read leniently: an empty
/// boot id, a real or a string sequence counts as absent, so a store can always decide staleness.
struct MixViewOrder
{
    std::optional<std::string> bootId;
    std::optional<std::int64_t> viewSeq;
    std::optional<std::int64_t> cueRev;
};
[[nodiscard]] MixViewOrder readMixViewOrder(const json::object &content);

/// Clip id to its directory entry; entries are copied out of the frame's storage (the frame dies
/// after routing) and entries that are not maps are left out.
using MixClipDirectory = std::unordered_map<std::string, json::object>;

/// The body of a mix content map, its keys read in the order a store applies them. Reading stops at
/// the first malformed key: `error` says why and every field after it stays absent, so a store that
/// applies the present fields and then fails keeps exactly the steps before the fault.
struct MixContentFrame
{
    std::optional<QString> mixName; // non-empty
    std::optional<double> currentDownbeat;
    std::optional<MixSegments> segments;
    std::optional<bool> cueMode; // read only with the sections, which it describes
    std::optional<bool> planIntentsHonored;
    std::optional<bool> undoLastAvailable;
    std::optional<std::vector<PlanIntentView>> planIntents;
    std::optional<MixClipDirectory> clipDirectory;
    /// The `clip_directory` map as sent, when it was reached; it lives as long as the content map.
    const json::object *clipDirectorySent = nullptr;
    std::optional<MixWireError> error;
};
/// Whether `readMixContent` copies the clip directory's entries into `clipDirectory`: a reader that
/// keeps the entries it already holds reads `clipDirectorySent` instead.
enum class MixDirectoryCopy { Copy, Leave };
/// The frame of a mix content map; a null `current_downbeat` counts as absent. Sections read from the
/// text already (see MixSegmentsClaim) take the place of the map's `segments`.
[[nodiscard]] MixContentFrame readMixContent(const json::object &content,
                                             std::optional<MixWire<MixSegments>> segments = std::nullopt,
                                             MixDirectoryCopy directoryCopy = MixDirectoryCopy::Copy);

/// Reads the sections of a frame's mix content map (`mix_content.segments`) straight from the text
/// while the frame is parsed, leaving them out of its values: a view's sections are most of its bytes
/// and are read only once.
class MixSegmentsClaim final : public JsonMemberClaim
{
public:
    [[nodiscard]] std::string_view outerKey() const override { return "mix_content"; }
    [[nodiscard]] std::string_view innerKey() const override { return "segments"; }
    void forget() override { m_read.reset(); }
    bool read(JsonTextReader &reader, std::size_t depthLeft) override
    {
        m_read = readMixSegmentsText(reader, depthLeft);
        return m_read.has_value();
    }
    /// The sections read, or nothing when the frame's map holds them (or has none).
    [[nodiscard]] std::optional<MixWire<MixSegments>> take() { return std::exchange(m_read, std::nullopt); }

private:
    std::optional<MixWire<MixSegments>> m_read;
};
