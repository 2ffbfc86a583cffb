#pragma once

#include <avahi-common/watch.h>

/// Avahi's event loop hooks on Qt's: file descriptor watches on QSocketNotifier and timeouts on QTimer,
/// so that every Avahi callback runs on the thread that owns this object (the UI thread).
/// Watches and timeouts may be updated or freed from inside their own callbacks.
class AvahiQtPoll
{
public:
    AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll &) = delete;
    AvahiQtPoll &operator=(const AvahiQtPoll &) = delete;

    [[nodiscard]] const AvahiPoll *api() const { return &m_api; }

private:
    AvahiPoll m_api{};
};
