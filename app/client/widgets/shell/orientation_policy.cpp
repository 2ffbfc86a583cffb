/*
 * Turns the window size, a preference and the outstanding landscape requests into a list of
 * allowed orientations, and passes it to a callback when it differs from the last one.
 * LandscapeWhileVisible acquires or releases a request as it is switched on or off and as its
 * route is covered or uncovered; LandscapeRequests signals when its set stops or starts being
 * empty, and OrientationPolicy then reconciles. Coverage comes from PageRouteCoverObserver, which
 * mirrors the page routes in push order. Nothing is applied until a measurable size has been set.
 */
#include "widgets/shell/orientation_policy.h"

#include "kit/log/dev_console.h"
#include "state/preference_flags.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

QString sizeText(QSizeF size)
{
    return QStringLiteral("Size(%1, %2)").arg(size.width()).arg(size.height());
}

bool measurable(QSizeF size)
{
    // A default-constructed QSizeF is -1 by -1, so a policy that was never given a size counts as
    // not measurable.
    const double shortest = std::min(size.width(), size.height());
    return std::isfinite(shortest) && shortest > 0;
}

} // namespace

OrientationDeviceClass orientationDeviceClassOf(QSizeF size)
{
    const double shortest = std::min(size.width(), size.height());
    if (!measurable(size)) {
        throw std::invalid_argument(("orientationDeviceClassOf: invalid viewport size " + sizeText(size)
                                     + " — cannot classify a device whose shortest side is " + QString::number(shortest)
                                     + ".")
                                        .toStdString());
    }
    // The shorter side decides, so rotation does not change the class: 800 x 1280 and 1280 x 800
    // are both Tablet, 599 x 1000 is Phone.
    return shortest >= 600 ? OrientationDeviceClass::Tablet : OrientationDeviceClass::Phone;
}

OrientationList effectiveOrientationsFor(OrientationDeviceClass deviceClass, bool landscapeRequested)
{
    // The order of the entries matters: reconcile compares lists element by element, so a
    // reordered list would count as a change.
    if (deviceClass == OrientationDeviceClass::Tablet || landscapeRequested)
        return {DeviceOrientation::LandscapeLeft, DeviceOrientation::LandscapeRight};
    return {DeviceOrientation::PortraitUp, DeviceOrientation::LandscapeLeft, DeviceOrientation::LandscapeRight};
}

void LandscapeRequests::acquire(const void *requester)
{
    if (m_disposed) {
        throw std::logic_error("LandscapeRequests.acquire: the owning OrientationPolicy has been disposed, so this "
                               "request would be silently ignored.");
    }
    // Read before the insert, which would hide the edge. Requesters are a set, not a count:
    // acquiring twice still needs just one release.
    const bool wasEmpty = m_requesters.empty();
    m_requesters.insert(requester);
    if (wasEmpty)
        emit changed();
}

void LandscapeRequests::release(const void *requester)
{
    if (m_disposed)
        return;
    // erase returns 0 for a requester that holds nothing, so an unmatched release emits no signal.
    if (m_requesters.erase(requester) > 0 && m_requesters.empty())
        emit changed();
}

void LandscapeRequests::dispose()
{
    m_disposed = true;
    m_requesters.clear();
    disconnect(this, &LandscapeRequests::changed, nullptr, nullptr);
}

OrientationPolicy::OrientationPolicy(LiveMixOrientationPreference *preference, Apply apply, QObject *parent)
    : QObject(parent)
    , m_preference(preference)
    , m_apply(std::move(apply))
    , m_requests(new LandscapeRequests(this))
{
    connect(m_requests, &LandscapeRequests::changed, this, &OrientationPolicy::reconcile);
    if (preference)
        connect(preference, &PreferenceFlag::changed, this, &OrientationPolicy::dependenciesChanged);
}

OrientationPolicy::~OrientationPolicy()
{
    // The requests object is a child and is deleted only in QObject's destructor, after this
    // class's members are gone. Disposing it first cuts its signal to reconcile and turns late
    // releases into no-ops.
    m_requests->dispose();
}

void OrientationPolicy::setWindowSize(QSizeF size)
{
    m_size = size;
    dependenciesChanged();
}

void OrientationPolicy::dependenciesChanged()
{
    // Stored before the size check, so a request that changes while the size is unmeasurable
    // reconciles with the current preference and the device class of the last good size.
    m_landscapeAllowed = m_preference ? m_preference->value() : true;
    if (!measurable(m_size)) {
        DevConsole::print(QStringLiteral("OrientationPolicy: viewport not measurable yet (") + sizeText(m_size)
                          + QStringLiteral(") — orientation policy deferred to the next frame that has a size."));
        return;
    }
    m_deviceClass = orientationDeviceClassOf(m_size);
    reconcile();
}

void OrientationPolicy::reconcile()
{
    if (!m_deviceClass)
        return;
    // A preference that is off masks the requests without dropping them; they count again once it
    // is on.
    const bool requested = m_requests->active() && m_landscapeAllowed;
    OrientationList list = effectiveOrientationsFor(*m_deviceClass, requested);
    if (m_applied && *m_applied == list)
        return;
    // Recorded before the callback runs, so a callback that leads back here with the same result
    // stops at the comparison above.
    m_applied = list;
    if (m_apply)
        m_apply(list);
}

bool PageRouteCoverObserver::isCovered(const QWidget *route) const
{
    // With pages {A, B}, A is covered and B is not; a route that is not in the list is never
    // covered.
    const auto it = std::find(m_pages.begin(), m_pages.end(), route);
    return it != m_pages.end() && std::next(it) != m_pages.end();
}

void PageRouteCoverObserver::didPush(QWidget *route, QWidget *previous)
{
    if (!previous)
        m_pages.clear();
    if (!Navigator::isPageRoute(route))
        return;
    m_pages.push_back(route);
    emit changed();
}

void PageRouteCoverObserver::drop(QWidget *route)
{
    const auto it = std::find(m_pages.begin(), m_pages.end(), route);
    if (it == m_pages.end())
        return;
    m_pages.erase(it);
    emit changed();
}

void PageRouteCoverObserver::didPop(QWidget *route, QWidget *)
{
    drop(route);
}

void PageRouteCoverObserver::didRemove(QWidget *route, QWidget *)
{
    drop(route);
}

void PageRouteCoverObserver::didReplace(QWidget *newRoute, QWidget *oldRoute)
{
    // A page replaced by a page keeps its position: swapping B for D in {A, B, C} gives {A, D, C},
    // so D stays covered by C. If the old route was not tracked, a new page goes on top.
    const auto it = std::find(m_pages.begin(), m_pages.end(), oldRoute);
    if (it != m_pages.end()) {
        if (Navigator::isPageRoute(newRoute))
            *it = newRoute;
        else
            m_pages.erase(it);
    } else if (Navigator::isPageRoute(newRoute)) {
        m_pages.push_back(newRoute);
    } else {
        return;
    }
    emit changed();
}

LandscapeWhileVisible::LandscapeWhileVisible(LandscapeRequests *requests, PageRouteCoverObserver &observer,
                                             QWidget *route, QObject *parent)
    : QObject(parent)
    , m_requests(requests)
    , m_observer(observer)
    , m_route(route)
{
    connect(&observer, &PageRouteCoverObserver::changed, this, &LandscapeWhileVisible::sync);
}

LandscapeWhileVisible::~LandscapeWhileVisible()
{
    if (m_holds && m_requests)
        m_requests->release(this);
}

void LandscapeWhileVisible::setActive(bool active)
{
    m_active = active;
    sync();
}

void LandscapeWhileVisible::sync()
{
    const bool wanted = m_requests && m_active && !(m_route && m_observer.isCovered(m_route));
    if (wanted == m_holds)
        return;
    // Updated before the calls below, because they can emit changed and a nested sync must already
    // see the new state.
    m_holds = wanted;
    if (!m_requests)
        return;
    if (wanted)
        m_requests->acquire(this);
    else
        m_requests->release(this);
}
