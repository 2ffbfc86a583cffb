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
            Complete,  ///< the last piece: `pieces` are the reply in seq order, the assembly is gone
        };
        Kind kind = Kind::UnknownId;
        /// The reply's text is these joined; they are handed over as they came, since a reader
        /// that takes pieces needs no second copy of a large reply.
        std::vector<std::string> pieces;
        [[nodiscard]] std::size_t bytes() const;
        [[nodiscard]] std::vector<std::string_view> views() const;
    };
    AppendResult append(std::string_view id, const json::object &chunk);

    /// The pieces of a reply that was read: their room takes the next reply's pieces, which come at
    /// the same size (giving back blocks that large one by one makes the allocator sweep its small ones).
    void recycle(std::vector<std::string> pieces);

    void remove(std::string_view id);
    void clear() { m_open.clear(); }
    [[nodiscard]] std::size_t size() const { return m_open.size(); }
    [[nodiscard]] bool contains(std::string_view id) const;

private:
    struct Assembly
    {
        std::string id;
        std::int64_t totalChunks = 0;
        // Keyed by seq and filled as pieces come, so a header announcing a huge count costs
        // nothing until its pieces arrive.
        std::map<std::int64_t, std::string> parts;
    };
    std::vector<Assembly>::iterator find(std::string_view id);

    std::vector<Assembly> m_open; // insertion order, oldest first
    std::vector<std::string> m_spare;
};

} // namespace engine_link
