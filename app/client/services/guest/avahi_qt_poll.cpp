/*
 * Fills Avahi's poll table with free functions backed by Qt objects. A watch owns one read and one
 * write QSocketNotifier, and a timeout owns one single-shot QTimer. The constructor stores the
 * functions in the table; Avahi then creates, changes and frees watches and timeouts through it,
 * and a firing notifier or timer calls back with the userdata given at creation.
 */
#include "services/guest/avahi_qt_poll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <algorithm>
#include <chrono>

// Avahi leaves these two types to the poll provider.
struct AvahiWatch
{
    int fd = -1;
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

struct AvahiTimeout
{
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    QTimer *timer = nullptr;
};

namespace {

void fire(AvahiWatch *w, AvahiWatchEvent event)
{
    // The callback may free the watch: nothing touches it afterwards.
    w->happened = event;
    w->callback(w, w->fd, event, w->userdata);
}

// Both notifiers live as long as the watch, so a change of interest only switches them on or off.
void watchUpdate(AvahiWatch *w, AvahiWatchEvent event)
{
    w->read->setEnabled((event & AVAHI_WATCH_IN) != 0);
    w->write->setEnabled((event & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void *userdata)
{
    auto *w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w] { fire(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w] { fire(w, AVAHI_WATCH_OUT); });
    watchUpdate(w, event);
    return w;
}

// Answers the event `fire` stored last, which is the current one while a callback runs, and 0
// before the first.
AvahiWatchEvent watchGetEvents(AvahiWatch *w)
{
    return w->happened;
}

void watchFree(AvahiWatch *w)
{
    // A notifier may be the one emitting right now: it goes at the next turn of the loop.
    for (QSocketNotifier *notifier : {w->read, w->write}) {
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
    }
    delete w;
}

void timeoutUpdate(AvahiTimeout *t, const struct timeval *tv)
{
    // No time means disarmed: the timeout stays allocated for a later update.
    if (!tv) {
        t->timer->stop();
        return;
    }
    struct timeval now
    {};
    gettimeofday(&now, nullptr);
    // `tv` is an absolute time and QTimer wants a delay. For 12 s 250000 µs at 10 s 750000 µs this
    // is 2000 - 500 = 1500 ms; a past time is raised to 0 and fires at the next turn of the loop.
    const long long ms = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000 + (tv->tv_usec - now.tv_usec) / 1000;
    t->timer->start(std::chrono::milliseconds(std::max(0LL, ms)));
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const struct timeval *tv, AvahiTimeoutCallback callback, void *userdata)
{
    auto *t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    t->timer->setSingleShot(true);
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { t->callback(t, t->userdata); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout *t)
{
    t->timer->stop();
    t->timer->disconnect();
    t->timer->deleteLater();
    delete t;
}

} // namespace

AvahiQtPoll::AvahiQtPoll()
{
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}
