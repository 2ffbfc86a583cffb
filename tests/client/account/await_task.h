#pragma once

#include "support/wait.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <exception>
#include <optional>
#include <type_traits>

namespace await_detail {

template<class T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};
template<>
struct Outcome<void>
{
    std::exception_ptr error;
};

// The failure is caught inside a coroutine: a waited task that throws would otherwise leave the
// waiting loop running for ever.
template<class T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
}

template<class T>
QCoro::Task<> captureAndMark(QCoro::Task<T> task, Outcome<T> *out, bool *done)
{
    auto captured = capture(std::move(task), out);
    co_await std::move(captured);
    *done = true;
}

} // namespace await_detail

/// Runs the event loop until `task` ends; its value, or its failure rethrown here.
template<class T>
T awaitTask(QCoro::Task<T> task)
{
    await_detail::Outcome<T> out;
    QCoro::waitFor(await_detail::capture(std::move(task), &out));
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

/// `awaitTask` for a step that waits on programs outside the test, which can stall: past `limit` of real
/// time the step is named and the process ends, since the task still points into the caller's frame.
template<class T>
T awaitTaskWithin(QCoro::Task<T> task, std::chrono::milliseconds limit, const char *step)
{
    await_detail::Outcome<T> out;
    bool done = false;
    const QCoro::Task<> marked = await_detail::captureAndMark(std::move(task), &out, &done);
    if (!waitUntil([&done] { return done; }, static_cast<int>(limit.count()))) {
        std::fprintf(stderr, "%s did not finish within %lld ms\n", step, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}
