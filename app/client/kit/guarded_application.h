#pragma once

#include "kit/fatal_handler.h"

#include <QEvent>

/// An application object whose event dispatch never lets an exception out: what an event handler
/// throws goes to the fatal handler and the event loop goes on.
template<class Base>
class GuardedApplication : public Base
{
public:
    using Base::Base;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return Base::notify(receiver, event);
        } catch (...) {
            FatalHandler::reportCurrentException(QStringLiteral("widget_error"));
            return false;
        }
    }
};
