#include "services/engine_link/frame_parse_memory.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine_link::parse_memory {

/// A bump arena over a kept buffer; it keeps the buffer alive as long as it lives. A frame makes some
/// hundred thousand small allocations, so the common one is a few inline instructions; once the
/// buffer is used up it takes blocks from the system, doubling, and counts their bytes.
class FrameArena final : public json::memory_resource
{
public:
    FrameArena(std::shared_ptr<unsigned char[]> buffer, std::size_t size, std::shared_ptr<std::size_t> overflow)
        : m_buffer(std::move(buffer))
        , m_at(m_buffer.get())
        , m_end(m_buffer.get() + size)
        , m_overflow(std::move(overflow))
        , m_nextBlock(std::max<std::size_t>(size, 4096))
    {}
    ~FrameArena() override = default;
    FrameArena(const FrameArena &) = delete;
    FrameArena &operator=(const FrameArena &) = delete;

private:
    void *do_allocate(std::size_t n, std::size_t align) override
    {
        const auto at = reinterpret_cast<std::uintptr_t>(m_at);
        const auto aligned = (at + align - 1) & ~(std::uintptr_t(align) - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(m_end);
        if (aligned <= end && n <= end - aligned) {
            m_at = reinterpret_cast<unsigned char *>(aligned + n);
            return reinterpret_cast<void *>(aligned);
        }
        return grow(n, align);
    }
    void do_deallocate(void *, std::size_t, std::size_t) override {}
    [[nodiscard]] bool do_is_equal(const json::memory_resource &other) const noexcept override
    {
        return this == &other;
    }

    void *grow(std::size_t n, std::size_t align)
    {
        const std::size_t size = std::max(m_nextBlock, n + align);
        m_nextBlock = size * 2;
        auto &block = m_blocks.emplace_back(new unsigned char[size]);
        *m_overflow += size;
        m_at = block.get();
        m_end = block.get() + size;
        return do_allocate(n, align);
    }

    std::shared_ptr<unsigned char[]> m_buffer;
    unsigned char *m_at;
    unsigned char *m_end;
    std::shared_ptr<std::size_t> m_overflow; ///< bytes taken beyond the buffer
    std::size_t m_nextBlock;
    std::vector<std::unique_ptr<unsigned char[]>> m_blocks;
};

} // namespace engine_link::parse_memory

// Values in a frame's arena free nothing one by one: the arena goes as a whole.
template<>
struct boost::json::is_deallocate_trivial<engine_link::parse_memory::FrameArena> : std::true_type
{};

namespace engine_link {

using parse_memory::FrameArena;

FrameParseMemory::Lease FrameParseMemory::lease()
{
    auto free = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot &s) { return s.bytes.use_count() == 1; });
    if (free == m_slots.end()) {
        // Buffers whose values are still held go to their holders; the link keeps fresh ones.
        if (m_slots.size() >= kMaxBuffers)
            std::erase_if(m_slots, [](const Slot &s) { return s.bytes.use_count() > 1; });
        m_slots.push_back(Slot{nullptr, 0, kFirstBufferBytes});
        free = m_slots.end() - 1;
    }
    if (free->size < free->wanted) {
        free->bytes = std::shared_ptr<unsigned char[]>(new unsigned char[free->wanted]);
        free->size = free->wanted;
    }
    Lease lease;
    lease.buffer = free->bytes.get();
    lease.overflow = std::make_shared<std::size_t>(0);
    lease.storage = json::make_shared_resource<FrameArena>(free->bytes, free->size, lease.overflow);
    return lease;
}

void FrameParseMemory::settle(Lease &lease)
{
    lease.storage = {};
    if (*lease.overflow == 0)
        return;
    const auto slot = std::find_if(m_slots.begin(), m_slots.end(),
                                   [&](const Slot &s) { return s.bytes.get() == lease.buffer; });
    if (slot != m_slots.end())
        slot->wanted = std::max(slot->wanted, slot->size + *lease.overflow);
}

std::size_t FrameParseMemory::largestBufferBytes() const
{
    std::size_t largest = 0;
    for (const Slot &s : m_slots)
        largest = std::max(largest, s.size);
    return largest;
}

} // namespace engine_link
