#pragma once

#include "kit/json.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace engine_link {

/// Parse memory kept across inbound frames. Each frame's arena starts from a buffer of the link that
/// grows to the largest frame it parsed, so a large frame does not take fresh pages from the system
/// and hand them back every time. A buffer is reused only once nothing holds its frame's values; a
/// value kept longer keeps its buffer, and the next frame takes another.
class FrameParseMemory
{
public:
    /// At most this many buffers are kept (a chunk frame and the reply it completes use two).
    static constexpr std::size_t kMaxBuffers = 4;
    /// Most frames are replies of a few hundred bytes: a buffer starts at their size and grows only
    /// once a larger frame came.
    static constexpr std::size_t kFirstBufferBytes = 8 * 1024;

    /// What parsing a frame may take for its values (the parser's stack included), per byte of its
    /// text and besides. A peer's text of nothing but small numbers needs eight bytes a byte for its
    /// values alone; the engine's real frames need at most about two (see the test of this bound).
    static constexpr std::size_t kParseBytesPerTextByte = 4;
    static constexpr std::size_t kParseBaseBytes = std::size_t{1} << 20;

    /// What a frame's arena took, shared with the arena.
    struct Use
    {
        std::size_t overflow = 0;      ///< bytes taken beyond the buffer
        std::size_t budget = SIZE_MAX; ///< the most the arena hands out before it refuses
        std::size_t handedOut = 0;     ///< bytes handed out of regions the arena has left behind
        bool refused = false;          ///< the frame needed more than its budget
        std::size_t total = 0;         ///< all the arena handed out, once it is gone
    };

    /// One frame's use of a buffer: `storage` is the frame's arena.
    struct Lease
    {
        json::storage_ptr storage;
        const unsigned char *buffer = nullptr;
        std::shared_ptr<Use> use;
        /// The frame is parsed: what routing adds to it is not held to the budget of its text.
        void lift() const { use->budget = SIZE_MAX; }
    };

    /// Thrown by an arena asked for more than its frame's budget.
    class OverBudget : public std::length_error
    {
    public:
        using std::length_error::length_error;
    };

    /// An arena for one frame, starting from a free buffer; without a budget.
    [[nodiscard]] Lease lease();
    /// An arena for parsing a text of `textBytes`: it hands out at most the parse budget of that
    /// text, then throws OverBudget, until the lease is lifted.
    [[nodiscard]] Lease lease(std::size_t textBytes);
    [[nodiscard]] static constexpr std::size_t parseBudget(std::size_t textBytes)
    {
        return kParseBaseBytes + kParseBytesPerTextByte * textBytes;
    }
    /// The frame was handled: its buffer grows by what the arena needed beyond it (not for a frame
    /// refused for its cost).
    void settle(Lease &lease);

    [[nodiscard]] std::size_t bufferCount() const { return m_slots.size(); }
    [[nodiscard]] std::size_t largestBufferBytes() const;

private:
    struct Slot
    {
        std::shared_ptr<unsigned char[]> bytes;
        std::size_t size = 0;
        /// The size the buffer takes when it is next free.
        std::size_t wanted = 0;
    };
    std::vector<Slot> m_slots;
};

} // namespace engine_link
