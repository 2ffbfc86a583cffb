#include "services/engine_link/frame_parse_memory.h"

#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <new>

namespace engine_link::parse_memory {

/// Where an arena goes once its buffer is used up: the system, counted.
class CountedUpstream final : public json::memory_resource
{
public:
    explicit CountedUpstream(std::shared_ptr<std::size_t> bytes)
        : m_bytes(std::move(bytes))
    {}

private:
    void *do_allocate(std::size_t n, std::size_t align) override
    {
        *m_bytes += n;
        return ::operator new(n, std::align_val_t(align));
    }
    // The arena may give a block back with another size than it asked for: no sized delete.
    void do_deallocate(void *p, std::size_t, std::size_t align) override
    {
        ::operator delete(p, std::align_val_t(align));
    }
    [[nodiscard]] bool do_is_equal(const json::memory_resource &other) const noexcept override
    {
        return this == &other;
    }

    std::shared_ptr<std::size_t> m_bytes;
};

/// A monotonic arena over a kept buffer; it keeps the buffer alive as long as it lives.
class FrameArena final : public json::memory_resource
{
public:
    FrameArena(std::shared_ptr<unsigned char[]> buffer, std::size_t size, std::shared_ptr<std::size_t> overflow)
        : m_upstream(std::move(overflow))
        , m_buffer(std::move(buffer))
        , m_arena(m_buffer.get(), size, json::storage_ptr(&m_upstream))
    {}

private:
    void *do_allocate(std::size_t n, std::size_t align) override { return m_arena.allocate(n, align); }
    void do_deallocate(void *, std::size_t, std::size_t) override {}
    [[nodiscard]] bool do_is_equal(const json::memory_resource &other) const noexcept override
    {
        return this == &other;
    }

    CountedUpstream m_upstream;
    std::shared_ptr<unsigned char[]> m_buffer;
    json::monotonic_resource m_arena;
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
