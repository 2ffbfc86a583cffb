#pragma once

#include "kit/json.h"
#include "kit/one_shot.h"
#include "models/failure_cause.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

/// The failures a scripted link call raises; `classify` maps them to causes as the link would.
struct TimeoutFailure : std::runtime_error
{
    TimeoutFailure()
        : std::runtime_error("request timed out")
    {}
};
struct BusyFailure : std::runtime_error
{
    BusyFailure()
        : std::runtime_error("busy")
    {}
};
struct HeldFailure : std::runtime_error
{
    HeldFailure()
        : std::runtime_error("handshake held")
    {}
};
struct NotConnectedFailure : std::runtime_error
{
    NotConnectedFailure()
        : std::runtime_error("WebSocket not connected")
    {}
};

inline FailureClassifier scriptedClassifier(const bool &connected)
{
    return [&connected](const std::exception_ptr &failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const BusyFailure &) {
            return FailureCause::Busy;
        } catch (const HeldFailure &) {
            return FailureCause::Connecting;
        } catch (const TimeoutFailure &) {
            return FailureCause::NotConfirmed;
        } catch (...) {
        }
        return connected ? FailureCause::Unexplained : FailureCause::Disconnected;
    };
}

/// One answer of a scripted call: a reply map, or a failure to raise.
enum class Fail { Timeout, Busy, Held, NotConnected, Refused };
using Answer = std::variant<json::object, Fail>;

[[noreturn]] inline void raise(Fail fail)
{
    switch (fail) {
    case Fail::Timeout:
        throw TimeoutFailure();
    case Fail::Busy:
        throw BusyFailure();
    case Fail::Held:
        throw HeldFailure();
    case Fail::NotConnected:
        throw NotConnectedFailure();
    case Fail::Refused:
        break;
    }
    throw std::runtime_error("refused");
}

/// A link call answered by the test: each call records its arguments and waits for its own answer,
/// unless a queued answer is ready.
class ScriptedCall
{
public:
    struct Pending
    {
        std::string args;
        std::shared_ptr<OneShot<Answer>> answer = std::make_shared<OneShot<Answer>>();
    };

    /// Answers given in advance, taken by the next calls in order.
    void queue(Answer answer) { m_queued.push_back(std::move(answer)); }

    QCoro::Task<json::object> call(std::string args = {})
    {
        m_calls.push_back({std::move(args)});
        auto shot = m_calls.back().answer;
        if (!m_queued.empty()) {
            shot->settle(std::move(m_queued.front()));
            m_queued.pop_front();
        }
        return await(shot);
    }

    [[nodiscard]] std::size_t count() const { return m_calls.size(); }
    [[nodiscard]] const std::string &args(std::size_t i) const { return m_calls.at(i).args; }
    /// Answers the oldest call still waiting.
    void answer(Answer answer)
    {
        for (auto &pending : m_calls) {
            if (!pending.answer->isSettled()) {
                pending.answer->settle(std::move(answer));
                return;
            }
        }
        throw std::logic_error("no call waits for an answer");
    }
    [[nodiscard]] std::size_t waiting() const
    {
        std::size_t n = 0;
        for (const auto &pending : m_calls)
            n += pending.answer->isSettled() ? 0 : 1;
        return n;
    }

private:
    static QCoro::Task<json::object> await(std::shared_ptr<OneShot<Answer>> shot)
    {
        Answer &answer = co_await *shot;
        if (const Fail *fail = std::get_if<Fail>(&answer))
            raise(*fail);
        co_return std::get<json::object>(answer);
    }

    std::vector<Pending> m_calls;
    std::deque<Answer> m_queued;
};
