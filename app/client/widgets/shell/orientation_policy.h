#pragma once

#include "widgets/kit/navigator.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class LiveMixOrientationPreference;

enum class DeviceOrientation { PortraitUp, LandscapeLeft, LandscapeRight };
enum class OrientationDeviceClass { Phone, Tablet };
using OrientationList = std::vector<DeviceOrientation>;

/// Tablet when the shortest side is at least 600. An unmeasurable size throws `std::invalid_argument`.
[[nodiscard]] OrientationDeviceClass orientationDeviceClassOf(QSizeF size);
/// Landscape only for a tablet or a phone asked for landscape; otherwise portrait too.
[[nodiscard]] OrientationList effectiveOrientationsFor(OrientationDeviceClass deviceClass, bool landscapeRequested);

/// The set of screens asking for landscape. Listeners hear only the edges: first in, last out.
class LandscapeRequests : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    /// Throws `std::logic_error` after disposal: the request would be silently ignored.
    void acquire(const void *requester);
    void release(const void *requester);
    void dispose();
    [[nodiscard]] bool active() const { return !m_requesters.empty(); }

signals:
    void changed();

private:
    std::set<const void *> m_requesters;
    bool m_disposed = false;
};

/// Collects the landscape requests and tells the platform the allowed orientations whenever they
/// change. On this desktop the platform call is a no-op; the logic stays the same.
class OrientationPolicy : public QObject
{
    Q_OBJECT
public:
    using Apply = std::function<void(const OrientationList &)>;
    /// `preference` may be null (landscape then stays allowed); `apply` defaults to a no-op.
    OrientationPolicy(LiveMixOrientationPreference *preference, Apply apply = {}, QObject *parent = nullptr);
    ~OrientationPolicy() override;

    [[nodiscard]] LandscapeRequests &requests() { return *m_requests; }
    /// The window's size changed; an unmeasurable one defers the policy.
    void setWindowSize(QSizeF size);
    [[nodiscard]] const std::optional<OrientationList> &applied() const { return m_applied; }

private:
    void dependenciesChanged();
    void reconcile();

    QPointer<LiveMixOrientationPreference> m_preference;
    Apply m_apply;
    LandscapeRequests *m_requests;
    bool m_landscapeAllowed = true;
    QSizeF m_size;
    std::optional<OrientationDeviceClass> m_deviceClass;
    std::optional<OrientationList> m_applied;
};

/// The page routes of a navigator in push order; tells whether a page was pushed over a route.
class PageRouteCoverObserver : public QObject, public NavigatorObserver
{
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] bool isCovered(const QWidget *route) const;
    void didPush(QWidget *route, QWidget *previous) override;
    void didPop(QWidget *route, QWidget *previous) override;
    void didRemove(QWidget *route, QWidget *previous) override;
    void didReplace(QWidget *newRoute, QWidget *oldRoute) override;

signals:
    void changed();

private:
    void drop(QWidget *route);
    std::vector<QWidget *> m_pages;
};

/// Holds a landscape request while active and not covered by a pushed page. `route` is the page
/// the requester sits in (null: never covered).
class LandscapeWhileVisible : public QObject
{
    Q_OBJECT
public:
    LandscapeWhileVisible(LandscapeRequests *requests, PageRouteCoverObserver &observer, QWidget *route,
                          QObject *parent = nullptr);
    ~LandscapeWhileVisible() override;
    void setActive(bool active);
    [[nodiscard]] bool holds() const { return m_holds; }

private:
    void sync();

    QPointer<LandscapeRequests> m_requests;
    PageRouteCoverObserver &m_observer;
    QPointer<QWidget> m_route;
    bool m_active = false;
    bool m_holds = false;
};
