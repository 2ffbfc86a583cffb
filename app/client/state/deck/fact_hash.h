#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace fact_hash {

/// Folds one field into a running hash; an absent optional hashes apart from every present value.
template<class T>
void combine(std::size_t &seed, const T &value)
{
    std::size_t h = 0;
    if constexpr (std::is_same_v<T, QString>)
        h = qHash(value);
    else
        h = std::hash<T>{}(value);
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template<class T>
void combine(std::size_t &seed, const std::optional<T> &value)
{
    combine(seed, value.has_value());
    if (value)
        combine(seed, *value);
}

} // namespace fact_hash
