#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

/// Where a list changed: `removed` old entries from `at` on were replaced by `inserted` new ones.
struct VectorSplice
{
    std::size_t at = 0;
    std::size_t removed = 0;
    std::size_t inserted = 0;
    bool operator==(const VectorSplice &) const = default;
};

/// The stretch between the common head and tail of `kept` and `wanted`; none when they are equal.
template<typename T>
std::optional<VectorSplice> findSplice(const std::vector<T> &kept, const std::vector<T> &wanted)
{
    const std::size_t shorter = std::min(kept.size(), wanted.size());
    std::size_t head = 0;
    while (head < shorter && kept[head] == wanted[head])
        ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && kept[kept.size() - 1 - tail] == wanted[wanted.size() - 1 - tail])
        ++tail;
    if (head == kept.size() && head == wanted.size())
        return std::nullopt;
    return VectorSplice{head, kept.size() - head - tail, wanted.size() - head - tail};
}

/// Replaces `splice.removed` entries of `kept` from `splice.at` on by `splice.inserted` ones of `wanted`.
template<typename T>
void applySplice(std::vector<T> &kept, const std::vector<T> &wanted, const VectorSplice &splice)
{
    const auto from = static_cast<std::ptrdiff_t>(splice.at);
    const auto at = kept.erase(kept.begin() + from, kept.begin() + from + static_cast<std::ptrdiff_t>(splice.removed));
    kept.insert(at, wanted.begin() + from, wanted.begin() + from + static_cast<std::ptrdiff_t>(splice.inserted));
}

/// Makes `kept` equal to `wanted` by replacing only the stretch between their common head and tail,
/// so a long list where a row or two changed costs one comparison pass and a small copy. None when
/// they were equal already.
template<typename T>
std::optional<VectorSplice> spliceChanged(std::vector<T> &kept, const std::vector<T> &wanted)
{
    const auto splice = findSplice(kept, wanted);
    if (splice)
        applySplice(kept, wanted, *splice);
    return splice;
}
