#pragma once

#include "kit/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine_link {

/// Collects the pieces of chunked replies, at most eight at a time, oldest evicted first. Pure:
/// the link logs and counts what the results report.
class ChunkAssembler
{
public:
    static constexpr std::size_t kMaxOpen = 8;

    struct BeginResult
    {
        bool accepted = false;            ///< false: `total_chunks` was not an integer above 0
        std::vector<std::string> evicted; ///< ids of the assemblies pushed out to make room
    };
    /// A header frame opens (or replaces) the assembly of `id`.
    BeginResult begin(std::string_view id, const json::value *totalChunks);

    struct AppendResult
    {
        enum class Kind {
            UnknownId, ///< no assembly is open for that id
            Malformed, ///< `seq` out of range or not an integer, or `data` not text
            Stored,    ///< kept; more pieces are missing
            Complete,  ///< the last piece: `text` is the reply, the assembly is gone
        };
        Kind kind = Kind::UnknownId;
        /// The pieces joined in seq order.
        std::string text;
    };
    /// One piece: `seq` as the chunk frame has it (null when absent), `data` when it is text.
    AppendResult append(std::string_view id, const json::value *seq, std::optional<std::string_view> data);
    AppendResult append(std::string_view id, const json::object &chunk);

    /// The text of a reply that was read: its room takes the next reply, which comes at about the same
    /// size (taking a block that large from the system and giving it back every time costs more than
    /// the copying).
    void recycle(std::string text);

    void remove(std::string_view id);
    void clear() { m_open.clear(); }
    [[nodiscard]] std::size_t size() const { return m_open.size(); }
    [[nodiscard]] bool contains(std::string_view id) const;

private:
    struct Assembly
    {
        std::string id;
        std::int64_t totalChunks = 0;
        /// The pieces from seq 0 on without a gap, joined as they come; `ends[seq]` is where each ends.
        std::string joined;
        std::vector<std::size_t> ends;
        // Pieces that came ahead of a missing one, keyed by seq, so that a header announcing a huge
        // count costs nothing until its pieces arrive.
        std::map<std::int64_t, std::string> ahead;
    };
    std::vector<Assembly>::iterator find(std::string_view id);
    void join(Assembly &assembly, std::string_view piece);

    std::vector<Assembly> m_open; // insertion order, oldest first
    std::string m_spare;
};

} // namespace engine_link
