#pragma once

#include "kit/fatal_handler.h"

#include <QPointer>
#include <QTimer>

#include <utility>

/// Runs `fn` once the events now queued have been handled ("after the frame"), and only while
/// `owner` still exists. An exception escaping `fn` goes to the fatal handler.
template<class Owner, class Fn>
void afterFrame(Owner *owner, Fn fn)
{
    QPointer<Owner> guard(owner);
    QTimer::singleShot(0, owner, [guard, fn = std::move(fn)]() mutable {
        if (guard)
            runGuarded(fn, "after frame");
    });
}
