#pragma once

#include <qcoro/qcorotask.h>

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
