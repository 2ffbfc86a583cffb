#pragma once

#include <memory>
#include <utility>

/// Whether the object a watch was taken from still exists: the QPointer of objects that are not
/// QObjects. Falsy once the object is destroyed.
class LifeWatch
{
public:
    explicit LifeWatch(std::weak_ptr<const void> token)
        : m_token(std::move(token))
    {}
    explicit operator bool() const { return !m_token.expired(); }

private:
    std::weak_ptr<const void> m_token;
};

/// Held as a member by an object that is not a QObject and runs coroutines: a coroutine takes
/// `watch()` before it waits and checks it after every `co_await`. A copy or a move of the object
/// gets a token of its own, so a watch keeps following the object it was taken from.
class LifeToken
{
public:
    LifeToken() = default;
    LifeToken(const LifeToken & /*other*/) {}
    LifeToken &operator=(const LifeToken & /*other*/) { return *this; }
    ~LifeToken() = default;

    [[nodiscard]] LifeWatch watch() const { return LifeWatch(m_alive); }

private:
    std::shared_ptr<const char> m_alive = std::make_shared<const char>('\0');
};
