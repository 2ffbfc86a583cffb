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

/// Makes `kept` equal to `wanted` by replacing only the stretch between their common head and tail,
/// so a long list where a row or two changed costs one comparison pass and a small copy. None when
/// they were equal already.
template<typename T>
std::optional<VectorSplice> spliceChanged(std::vector<T> &kept, const std::vector<T> &wanted)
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
    const VectorSplice splice{head, kept.size() - head - tail, wanted.size() - head - tail};
    const auto at = kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(head),
                               kept.begin() + static_cast<std::ptrdiff_t>(head + splice.removed));
    kept.insert(at, wanted.begin() + static_cast<std::ptrdiff_t>(head),
                wanted.begin() + static_cast<std::ptrdiff_t>(head + splice.inserted));
    return splice;
}
