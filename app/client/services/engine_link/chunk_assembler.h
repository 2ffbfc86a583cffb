#pragma once

#include "kit/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine_link {

/// Collects the pieces of chunked replies, at most eight at a time, oldest evicted first, and never
/// more bytes than its bounds: any peer the client dials can announce a reply and send pieces without
/// end. Pure: the link logs, counts and fails what the results report.
class ChunkAssembler
{
public:
    static constexpr std::size_t kMaxOpen = 8;
    /// The most pieces a header may announce. Real replies come in a few hundred.
    static constexpr std::int64_t kMaxChunks = std::int64_t{1} << 16;
    /// The most one reply may hold, whole or unfinished: the most one frame may hold, so that a reply
    /// in pieces costs no more than one in a frame (the largest real one, a whole library, is a
    /// fraction of it).
    static constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;
    /// The most all unfinished replies together may hold: two whole ones.
    static constexpr std::size_t kMaxHeldBytes = 2 * kMaxReplyBytes;

    struct BeginResult
    {
        enum class Kind {
            Opened,         ///< the assembly is open (a repeated id starts over)
            Invalid,        ///< `total_chunks` was not an integer above 0
            ClaimsTooMuch,  ///< more pieces announced than kMaxChunks: refused
        };
        Kind kind = Kind::Invalid;
        std::vector<std::string> evicted; ///< ids of the assemblies pushed out to make room
        [[nodiscard]] bool accepted() const { return kind == Kind::Opened; }
    };
    /// A header frame opens (or replaces) the assembly of `id`.
    BeginResult begin(std::string_view id, const json::value *totalChunks);

    struct AppendResult
    {
        enum class Kind {
            UnknownId, ///< no assembly is open for that id
            Refused,   ///< a piece of a reply refused for its size: dropped without another word
            Malformed, ///< `seq` out of range or not an integer, or `data` not text
            Stored,    ///< kept; more pieces are missing
            Complete,  ///< the last piece: `text` is the reply, the assembly is gone
            OverBound, ///< with this piece the reply held more than kMaxReplyBytes: it is gone
        };
        Kind kind = Kind::UnknownId;
        /// The pieces joined in seq order.
        std::string text;
        /// OverBound: the bound it went over, kMaxReplyBytes or (the oldest of all) kMaxHeldBytes.
        std::size_t bound = 0;
        /// Older assemblies dropped, oldest first, to keep all of them under kMaxHeldBytes.
        std::vector<std::string> evicted;
    };
    /// One piece: `seq` as the chunk frame has it (null when absent), `data` when it is text.
    AppendResult append(std::string_view id, const json::value *seq, std::optional<std::string_view> data);
    AppendResult append(std::string_view id, const json::object &chunk);

    /// The reply to `id` is not collected: its open assembly goes, and its pieces are `Refused`.
    void refuse(std::string_view id);

    /// The text of a reply that was read: its room takes the next reply, which comes at about the same
    /// size (taking a block that large from the system and giving it back every time costs more than
    /// the copying).
    void recycle(std::string text);

    void remove(std::string_view id);
    void clear()
    {
        m_open.clear();
        m_refused.clear();
    }
    [[nodiscard]] std::size_t size() const { return m_open.size(); }
    [[nodiscard]] bool contains(std::string_view id) const;
    /// What the open assemblies hold of their pieces, in bytes.
    [[nodiscard]] std::size_t heldBytes() const;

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
        std::size_t aheadBytes = 0;
        [[nodiscard]] std::size_t held() const;
    };
    std::vector<Assembly>::iterator find(std::string_view id);
    void join(Assembly &assembly, std::string_view piece);
    void remember(std::string id);
    [[nodiscard]] bool isRefused(std::string_view id) const;

    std::vector<Assembly> m_open; // insertion order, oldest first
    /// The latest replies refused for their size, whose later pieces go without a line each.
    std::vector<std::string> m_refused;
    std::string m_spare;
};

} // namespace engine_link
