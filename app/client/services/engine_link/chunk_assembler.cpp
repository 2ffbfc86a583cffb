#include "services/engine_link/chunk_assembler.h"

#include <algorithm>

namespace engine_link {

namespace {
/// The largest room kept for the next reply.
constexpr std::size_t kLargestRoom = std::size_t{32} << 20;
/// What a piece costs besides its text: its place among the joined ones, or its node while it waits.
constexpr std::size_t kJoinedPieceCost = sizeof(std::size_t);
constexpr std::size_t kAheadPieceCost = 96;
} // namespace

std::size_t ChunkAssembler::Assembly::held() const
{
    return joined.size() + ends.size() * kJoinedPieceCost + aheadBytes;
}

std::size_t ChunkAssembler::heldBytes() const
{
    std::size_t sum = 0;
    for (const Assembly &a : m_open)
        sum += a.held();
    return sum;
}

void ChunkAssembler::refuse(std::string_view id)
{
    if (auto it = find(id); it != m_open.end())
        m_open.erase(it);
    remember(std::string(id));
}

void ChunkAssembler::remember(std::string id)
{
    if (isRefused(id))
        return;
    if (m_refused.size() >= kMaxOpen)
        m_refused.erase(m_refused.begin());
    m_refused.push_back(std::move(id));
}

bool ChunkAssembler::isRefused(std::string_view id) const
{
    return std::find(m_refused.begin(), m_refused.end(), id) != m_refused.end();
}

std::vector<ChunkAssembler::Assembly>::iterator ChunkAssembler::find(std::string_view id)
{
    return std::find_if(m_open.begin(), m_open.end(), [&](const Assembly &a) { return a.id == id; });
}

bool ChunkAssembler::contains(std::string_view id) const
{
    return std::any_of(m_open.begin(), m_open.end(), [&](const Assembly &a) { return a.id == id; });
}

ChunkAssembler::BeginResult ChunkAssembler::begin(std::string_view id, const json::value *totalChunks)
{
    BeginResult result;
    const auto total = totalChunks ? jsonAsInt(*totalChunks) : std::nullopt;
    if (!total || *total <= 0)
        return result;
    if (*total > kMaxChunks) {
        result.kind = BeginResult::Kind::ClaimsTooMuch;
        refuse(id);
        return result;
    }
    result.kind = BeginResult::Kind::Opened;
    std::erase(m_refused, id);
    if (auto it = find(id); it != m_open.end()) {
        // A repeated header starts that reply over in its own place: it is no newer for eviction.
        it->totalChunks = *total;
        it->joined.clear();
        it->ends.clear();
        it->ahead.clear();
        it->aheadBytes = 0;
        return result;
    }
    while (m_open.size() >= kMaxOpen) {
        result.evicted.push_back(std::move(m_open.front().id));
        m_open.erase(m_open.begin());
    }
    m_open.push_back(Assembly{std::string(id), *total, {}, {}, {}, 0});
    return result;
}

void ChunkAssembler::join(Assembly &assembly, std::string_view piece)
{
    if (assembly.ends.empty()) {
        // The first piece tells the size of the rest: pieces come at one size but the last.
        if (m_spare.capacity() > assembly.joined.capacity())
            assembly.joined = std::move(m_spare);
        assembly.joined.clear();
        const auto total = static_cast<std::size_t>(assembly.totalChunks);
        const std::size_t size = std::max<std::size_t>(piece.size(), 1);
        // Room for all the header announced, up to the bound: a reply never moves while it grows, and
        // room not yet written costs no memory.
        assembly.joined.reserve(total > kMaxReplyBytes / size ? kMaxReplyBytes : total * size);
    }
    assembly.joined.append(piece);
    assembly.ends.push_back(assembly.joined.size());
}

ChunkAssembler::AppendResult ChunkAssembler::append(std::string_view id, const json::object &chunk)
{
    return append(id, chunk.if_contains("seq"), jsonString(chunk, "data"));
}

ChunkAssembler::AppendResult ChunkAssembler::append(std::string_view id, const json::value *seqValue,
                                                    std::optional<std::string_view> data)
{
    AppendResult result;
    auto it = find(id);
    if (it == m_open.end()) {
        if (isRefused(id))
            result.kind = AppendResult::Kind::Refused;
        return result;
    }
    const auto seq = seqValue ? jsonAsInt(*seqValue) : std::nullopt;
    if (!seq || *seq < 0 || *seq >= it->totalChunks || !data) {
        result.kind = AppendResult::Kind::Malformed;
        return result;
    }
    Assembly &a = *it;
    const auto joinedCount = static_cast<std::int64_t>(a.ends.size());
    if (*seq < joinedCount) {
        // A repeated seq overwrites its piece and is not counted twice.
        const auto at = static_cast<std::size_t>(*seq);
        const std::size_t from = at == 0 ? 0 : a.ends[at - 1];
        const std::size_t oldSize = a.ends[at] - from;
        a.joined.replace(from, oldSize, *data);
        for (std::size_t i = at; i < a.ends.size(); ++i)
            a.ends[i] = a.ends[i] - oldSize + data->size();
    } else if (*seq == joinedCount) {
        join(a, *data);
        // The pieces that waited for this one follow it.
        while (!a.ahead.empty() && a.ahead.begin()->first == static_cast<std::int64_t>(a.ends.size())) {
            join(a, a.ahead.begin()->second);
            a.aheadBytes -= a.ahead.begin()->second.size() + kAheadPieceCost;
            a.ahead.erase(a.ahead.begin());
        }
    } else {
        auto [slot, fresh] = a.ahead.try_emplace(*seq);
        a.aheadBytes = a.aheadBytes - slot->second.size() + data->size() + (fresh ? kAheadPieceCost : 0);
        slot->second.assign(data->data(), data->size());
    }
    if (a.held() > kMaxReplyBytes) {
        result.kind = AppendResult::Kind::OverBound;
        result.bound = kMaxReplyBytes;
        m_open.erase(it);
        remember(std::string(id));
        return result;
    }
    if (static_cast<std::int64_t>(a.ends.size()) < a.totalChunks) {
        result.kind = AppendResult::Kind::Stored;
        // Over the bound of all together: the oldest go first, this one too when it is the oldest.
        while (heldBytes() > kMaxHeldBytes) {
            std::string oldest = std::move(m_open.front().id);
            m_open.erase(m_open.begin());
            remember(oldest);
            if (oldest == id) {
                result.kind = AppendResult::Kind::OverBound;
                result.bound = kMaxHeldBytes;
                break;
            }
            result.evicted.push_back(std::move(oldest));
        }
        return result;
    }
    result.text = std::move(a.joined);
    m_open.erase(it);
    result.kind = AppendResult::Kind::Complete;
    return result;
}

void ChunkAssembler::recycle(std::string text)
{
    if (text.capacity() <= kLargestRoom && text.capacity() > m_spare.capacity())
        m_spare = std::move(text);
}

void ChunkAssembler::remove(std::string_view id)
{
    if (auto it = find(id); it != m_open.end())
        m_open.erase(it);
    std::erase(m_refused, id);
}

} // namespace engine_link
