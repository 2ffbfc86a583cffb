#include "services/engine_link/chunk_assembler.h"

#include <algorithm>

namespace engine_link {

namespace {
/// The most a reply's first piece makes the assembly set aside for the rest, and the largest room
/// kept for the next reply.
constexpr std::size_t kLargestRoom = std::size_t{32} << 20;
} // namespace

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
        it->joined.clear();
        it->ends.clear();
        it->ahead.clear();
        return result;
    }
    while (m_open.size() >= kMaxOpen) {
        result.evicted.push_back(std::move(m_open.front().id));
        m_open.erase(m_open.begin());
    }
    m_open.push_back(Assembly{std::string(id), *total, {}, {}, {}});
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
        assembly.joined.reserve(total > kLargestRoom / size ? kLargestRoom : total * size);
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
    if (it == m_open.end())
        return result;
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
            a.ahead.erase(a.ahead.begin());
        }
    } else {
        a.ahead[*seq].assign(data->data(), data->size());
    }
    if (static_cast<std::int64_t>(a.ends.size()) < a.totalChunks) {
        result.kind = AppendResult::Kind::Stored;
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
}

} // namespace engine_link
