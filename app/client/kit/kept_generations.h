#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

/// Values kept by key across frames, bounded without a pause: when the current generation is full it
/// becomes the previous one, and a value found only there moves back into the current. What is older
/// is freed a few entries per call, not all at once: emptying a full cache of painter paths or merged
/// runs in one go took several milliseconds of a frame. One thread.
template<class Key, class Value, class Hash = std::hash<Key>>
class KeptGenerations
{
public:
    explicit KeptGenerations(std::size_t generation)
        : m_generation(generation)
    {
    }

    /// The kept value for `key`, or null.
    [[nodiscard]] Value *find(const Key &key)
    {
        retireSome();
        if (const auto it = m_current.find(key); it != m_current.end())
            return &it->second;
        const auto it = m_previous.find(key);
        if (it == m_previous.end())
            return nullptr;
        auto node = m_previous.extract(it);
        return &keep(std::move(node.key()), std::move(node.mapped()));
    }

    /// The kept value for `key`, made by `make()` when there is none.
    template<class Make>
    Value &get(const Key &key, Make make)
    {
        if (Value *kept = find(key))
            return *kept;
        return keep(Key(key), make());
    }

private:
    using Map = std::unordered_map<Key, Value, Hash>;

    Value &keep(Key key, Value value)
    {
        if (m_current.size() >= m_generation) {
            // Whatever is still retiring goes now; a generation takes many calls to fill, so it is
            // empty by then unless nearly nothing was asked in between.
            m_retiring = std::move(m_previous);
            m_previous = std::move(m_current);
            m_current = Map();
        }
        return m_current.try_emplace(std::move(key), std::move(value)).first->second;
    }

    void retireSome()
    {
        for (int i = 0; i < kRetiredPerCall && !m_retiring.empty(); ++i)
            m_retiring.erase(m_retiring.begin());
    }

    static constexpr int kRetiredPerCall = 8;
    std::size_t m_generation;
    Map m_current;
    Map m_previous;
    Map m_retiring;
};
