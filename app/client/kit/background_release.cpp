#include "kit/background_release.h"

#include <QThreadPool>

#include <utility>

namespace {

QThreadPool &releasePool()
{
    // One thread: the order of releases does not matter, only that the caller does not wait. The pool
    // waits for its queue when it is destroyed at exit.
    static QThreadPool pool;
    static const bool oneThread = (pool.setMaxThreadCount(1), true);
    (void)oneThread;
    return pool;
}

} // namespace

void releaseInBackground(std::shared_ptr<const void> share)
{
    if (!share)
        return;
    releasePool().start([held = std::move(share)]() mutable { held.reset(); });
}
