#include "services/engine_link/frame_parse_memory.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine_link::parse_memory {

/// A bump arena over a kept buffer; it keeps the buffer alive as long as it lives. A frame makes some
/// hundred thousand small allocations, so the common one is a few inline instructions; once the
/// buffer is used up it takes blocks from the system, doubling, and counts their bytes. While its
/// frame is parsed it hands out no more than the budget: the region it bumps through ends there.
class FrameArena final : public json::memory_resource
{
public:
    FrameArena(std::shared_ptr<unsigned char[]> buffer, std::size_t size, std::shared_ptr<FrameParseMemory::Use> use)
        : m_buffer(std::move(buffer))
        , m_regionStart(m_buffer.get())
        , m_at(m_regionStart)
        , m_regionEnd(m_regionStart + size)
        , m_end(m_regionStart + std::min(size, use->budget))
        , m_use(std::move(use))
        , m_nextBlock(std::max<std::size_t>(size, 4096))
    {}
    ~FrameArena() override { m_use->total = m_use->handedOut + static_cast<std::size_t>(m_at - m_regionStart); }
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
        FrameParseMemory::Use &use = *m_use;
        if (m_end != m_regionEnd && use.budget == SIZE_MAX) {
            m_end = m_regionEnd; // the budget was lifted: the rest of the region is free to use
            return do_allocate(n, align);
        }
        const std::size_t spent = use.handedOut + static_cast<std::size_t>(m_at - m_regionStart);
        const std::size_t left = use.budget > spent ? use.budget - spent : 0;
        if (n + align > left) {
            use.refused = true;
            throw FrameParseMemory::OverBudget("the frame's values need more than the " + std::to_string(use.budget)
                                               + " bytes a frame of its length may take");
        }
        const std::size_t size = std::min(std::max(m_nextBlock, n + align), left);
        m_nextBlock = size * 2;
        auto &block = m_blocks.emplace_back(new unsigned char[size]);
        use.overflow += size;
        use.handedOut = spent;
        m_regionStart = m_at = block.get();
        m_regionEnd = m_end = block.get() + size;
        return do_allocate(n, align);
    }

    std::shared_ptr<unsigned char[]> m_buffer;
    unsigned char *m_regionStart;
    unsigned char *m_at;
    unsigned char *m_regionEnd;
    unsigned char *m_end; ///< the region's end, or the budget's when that comes first
    std::shared_ptr<FrameParseMemory::Use> m_use;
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
    return lease(SIZE_MAX);
}

FrameParseMemory::Lease FrameParseMemory::lease(std::size_t textBytes)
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
    lease.use = std::make_shared<Use>();
    if (textBytes != SIZE_MAX)
        lease.use->budget = parseBudget(textBytes);
    lease.storage = json::make_shared_resource<FrameArena>(free->bytes, free->size, lease.use);
    return lease;
}

void FrameParseMemory::settle(Lease &lease)
{
    lease.storage = {};
    if (lease.use->overflow == 0 || lease.use->refused)
        return;
    const auto slot = std::find_if(m_slots.begin(), m_slots.end(),
                                   [&](const Slot &s) { return s.bytes.get() == lease.buffer; });
    if (slot != m_slots.end())
        slot->wanted = std::max(slot->wanted, slot->size + lease.use->overflow);
}

std::size_t FrameParseMemory::largestBufferBytes() const
{
    std::size_t largest = 0;
    for (const Slot &s : m_slots)
        largest = std::max(largest, s.size);
    return largest;
}

} // namespace engine_link
