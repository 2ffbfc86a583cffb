/*
 * Holds either a result or an error in one variant, index 0 for the value and index 1 for the
 * error. Asking for the side that is not held throws std::bad_variant_access, so test hasValue()
 * first.
 */
#pragma once

#include <utility>
#include <variant>

/// A value or the reason there is none; decoders of outside input return it instead of throwing.
template<class T, class E>
class Expected
{
public:
    Expected(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {} // NOLINT: implicit by design
    static Expected failure(E error) { return Expected(std::in_place_index<1>, std::move(error)); }

    [[nodiscard]] bool hasValue() const { return m_data.index() == 0; }
    explicit operator bool() const { return hasValue(); }
    [[nodiscard]] const T &value() const & { return std::get<0>(m_data); }
    [[nodiscard]] T &value() & { return std::get<0>(m_data); }
    [[nodiscard]] T &&value() && { return std::get<0>(std::move(m_data)); }
    [[nodiscard]] const E &error() const { return std::get<1>(m_data); }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }

private:
    // Chooses the side by index and not by type, so T and E may be the same type. Private, so an
    // error is made through failure().
    template<std::size_t I, class V>
    Expected(std::in_place_index_t<I> tag, V &&v)
        : m_data(tag, std::forward<V>(v))
    {}
    std::variant<T, E> m_data;
};
