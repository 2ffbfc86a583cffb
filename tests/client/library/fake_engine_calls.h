#pragma once

#include "kit/json.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

/// One engine call a store made: what it sent and, once the test settles it, the answer.
struct FakeCall
{
    json::object request;
    std::optional<json::object> reply;
    std::exception_ptr error;
    bool settled = false;
    std::coroutine_handle<> waiter;

    void answer(json::object r)
    {
        reply = std::move(r);
        settle();
    }
    void fail(std::exception_ptr e)
    {
        error = std::move(e);
        settle();
    }

    /// Suspends the caller until the test answers.
    struct Awaiter
    {
        FakeCall *call;
        [[nodiscard]] bool await_ready() const noexcept { return call->settled; }
        void await_suspend(std::coroutine_handle<> h) noexcept { call->waiter = h; }
        void await_resume() const noexcept {}
    };

private:
    void settle()
    {
        settled = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

/// Engine calls held until the test answers them, or answered at once by `autoReply`.
class FakeEngineCalls
{
public:
    std::deque<std::shared_ptr<FakeCall>> calls;
    std::function<std::optional<json::object>(const json::object &request)> autoReply;

    QCoro::Task<json::object> call(json::object request)
    {
        auto pending = std::make_shared<FakeCall>();
        pending->request = std::move(request);
        calls.push_back(pending);
        if (autoReply)
            if (auto r = autoReply(pending->request))
                pending->answer(std::move(*r));
        return settle(pending);
    }

    [[nodiscard]] FakeCall &last() { return *calls.back(); }
    [[nodiscard]] std::size_t count() const { return calls.size(); }

private:
    static QCoro::Task<json::object> settle(std::shared_ptr<FakeCall> pending)
    {
        co_await FakeCall::Awaiter{pending.get()};
        if (pending->error)
            std::rethrow_exception(pending->error);
        co_return *pending->reply;
    }
};
