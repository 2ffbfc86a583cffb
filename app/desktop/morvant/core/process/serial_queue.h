#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

/// A thread that runs the work handed to it one item at a time, in the order it was handed over.
class SerialQueue
{
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    /// Thread-safe; never runs `work` inline.
    void async(std::function<void()> work);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_items;
    bool m_stopping = false;
    std::thread m_thread;
};

/// Names the calling thread; Linux keeps at most 15 bytes of the name.
void setCurrentThreadName(const std::string &name);
