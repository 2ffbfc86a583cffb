#pragma once

#include "kit/fatal_handler.h"
#include "models/packs/collections_errors.h"
#include "state/packs/collections_ports.h"

#include <exception>
#include <memory>
#include <optional>

/// The first of `step` and `cancel`: a cancel that fires first fails at once with
/// CollectionsCancelledError, and the step's late result is dropped.
template<class T>
QCoro::Task<T> firstOfStepAndCancel(QCoro::Task<T> step, CollectionsCancelSignal cancel)
{
    struct Outcome
    {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // Settles true when the step ended, false when the cancel came first.
    auto ended = std::make_shared<OneShot<bool>>();
    fireAndForget([](QCoro::Task<T> s, std::shared_ptr<Outcome> o, std::shared_ptr<OneShot<bool>> e) -> QCoro::Task<> {
        try {
            o->value.emplace(co_await std::move(s));
        } catch (...) {
            o->error = std::current_exception();
        }
        e->settle(true);
    }(std::move(step), outcome, ended));
    if (cancel) {
        fireAndForget([](CollectionsCancelSignal c, std::weak_ptr<OneShot<bool>> e) -> QCoro::Task<> {
            const bool cancelled = co_await *c;
            if (cancelled) {
                if (auto shot = e.lock())
                    shot->settle(false);
            }
        }(cancel, ended));
    }
    const bool finished = co_await *ended;
    if (!finished)
        throw CollectionsCancelledError(QStringLiteral("the download was cancelled"));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}
