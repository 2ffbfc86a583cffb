/*
 * Runs queued work in order on one named thread: async appends under the mutex and wakes loop,
 * which takes items from the front until the destructor sets the stop flag and joins.
 */
#include "core/process/serial_queue.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string name)
    : m_thread([this, threadName = std::move(name)] {
        setCurrentThreadName(threadName);
        loop();
    })
{}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
        // Empty here means stopping, so work queued before the destructor still runs.
        if (m_items.empty())
            return;
        auto work = std::move(m_items.front());
        m_items.pop_front();
        // Released so that work may call async without deadlock.
        lock.unlock();
        work();
        lock.lock();
    }
}

void setCurrentThreadName(const std::string &name)
{
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}
