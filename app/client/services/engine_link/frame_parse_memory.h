#pragma once

#include "kit/json.h"

#include <cstddef>
#include <memory>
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
    static constexpr std::size_t kFirstBufferBytes = 64 * 1024;

    /// One frame's use of a buffer: `storage` is the frame's arena.
    struct Lease
    {
        json::storage_ptr storage;
        const unsigned char *buffer = nullptr;
        std::shared_ptr<std::size_t> overflow; ///< bytes the arena took beyond its buffer
    };

    /// An arena for one frame, starting from a free buffer.
    [[nodiscard]] Lease lease();
    /// The frame was handled: its buffer grows by what the arena needed beyond it.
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
