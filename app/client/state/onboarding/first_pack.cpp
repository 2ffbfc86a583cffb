/*
 * Keeps a process-wide list of the controllers not yet disposed, so that `anyEngaged` can ask them
 * without the caller holding one. Construction adds a controller; disposal or destruction removes
 * it.
 */
#include "state/onboarding/first_pack.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<const FirstPackController *> &liveControllers()
{
    static std::vector<const FirstPackController *> live;
    return live;
}

void leave(const FirstPackController *controller)
{
    auto &live = liveControllers();
    live.erase(std::remove(live.begin(), live.end(), controller), live.end());
}

} // namespace

FirstPackController::FirstPackController(QObject *parent)
    : QObject(parent)
{
    liveControllers().push_back(this);
}

FirstPackController::~FirstPackController()
{
    // Covers a controller that was never disposed; after `dispose` there is nothing left to erase.
    leave(this);
}

void FirstPackController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Leaving before `disposeImpl` keeps `anyEngaged` from asking a controller that is being torn
    // down.
    leave(this);
    disposeImpl();
}

bool FirstPackController::anyEngaged()
{
    const auto &live = liveControllers();
    return std::any_of(live.begin(), live.end(), [](const FirstPackController *c) { return c->engaged(); });
}
