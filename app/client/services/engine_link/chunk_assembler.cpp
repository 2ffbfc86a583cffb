#include "services/engine_link/chunk_assembler.h"

#include <algorithm>

namespace engine_link {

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
    result.accepted = true;
    if (auto it = find(id); it != m_open.end()) {
        // A repeated header starts that reply over in its own place: it is no newer for eviction.
        it->totalChunks = *total;
        it->parts.clear();
        return result;
    }
    while (m_open.size() >= kMaxOpen) {
        result.evicted.push_back(std::move(m_open.front().id));
        m_open.erase(m_open.begin());
    }
    m_open.push_back(Assembly{std::string(id), *total, {}});
    return result;
}

ChunkAssembler::AppendResult ChunkAssembler::append(std::string_view id, const json::object &chunk)
{
    AppendResult result;
    auto it = find(id);
    if (it == m_open.end())
        return result;
    const auto seq = jsonInt(chunk, "seq");
    const auto data = jsonString(chunk, "data");
    if (!seq || *seq < 0 || *seq >= it->totalChunks || !data) {
        result.kind = AppendResult::Kind::Malformed;
        return result;
    }
    // A repeated seq overwrites and is not counted twice.
    auto [slot, fresh] = it->parts.try_emplace(*seq);
    if (fresh && !m_spare.empty()) {
        slot->second = std::move(m_spare.back());
        m_spare.pop_back();
    }
    slot->second.assign(data->data(), data->size());
    if (static_cast<std::int64_t>(it->parts.size()) < it->totalChunks) {
        result.kind = AppendResult::Kind::Stored;
        return result;
    }
    result.pieces.reserve(it->parts.size());
    for (auto &[seqNo, part] : it->parts)
        result.pieces.push_back(std::move(part));
    m_open.erase(it);
    result.kind = AppendResult::Kind::Complete;
    return result;
}

std::size_t ChunkAssembler::AppendResult::bytes() const
{
    std::size_t total = 0;
    for (const auto &piece : pieces)
        total += piece.size();
    return total;
}

std::vector<std::string_view> ChunkAssembler::AppendResult::views() const
{
    return {pieces.begin(), pieces.end()};
}

void ChunkAssembler::recycle(std::vector<std::string> pieces)
{
    constexpr std::size_t kMostSpare = 64;
    constexpr std::size_t kLargestSpare = std::size_t{1} << 20;
    for (std::string &piece : pieces) {
        if (m_spare.size() >= kMostSpare)
            break;
        if (piece.capacity() <= kLargestSpare)
            m_spare.push_back(std::move(piece));
    }
}

void ChunkAssembler::remove(std::string_view id)
{
    if (auto it = find(id); it != m_open.end())
        m_open.erase(it);
}

} // namespace engine_link
