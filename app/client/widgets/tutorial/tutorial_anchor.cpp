/*
 * Ties a control to a tip by registering a resolver with the tutorial under a moment id. The
 * handle is the sole record of that registration: enabling, disabling, a new id and destruction
 * all pass through `registerNow()` and `unregisterNow()`, which do nothing when the state already
 * fits. Positions are computed when the tutorial asks, never stored.
 */
#include "widgets/tutorial/tutorial_anchor.h"

#include "services/tutorial/tutorial_controller.h"

#include <QWidget>

TutorialAnchor::TutorialAnchor(TutorialController *tutorial, const QString &momentId, bool enabled, QWidget *control,
                               RectOf rectOf)
    : QObject(control)
    , m_tutorial(tutorial)
    , m_momentId(momentId)
    , m_enabled(enabled)
    , m_control(control)
    , m_rectOf(std::move(rectOf))
{
    if (m_enabled)
        registerNow();
}

TutorialAnchor::~TutorialAnchor()
{
    unregisterNow();
}

QWidget *TutorialAnchor::ensure(TutorialController *tutorial, const QString &momentId, bool enabled,
                                QWidget *control, RectOf rectOf)
{
    if (!control)
        return control;
    // Direct children only, so an anchor that belongs to a control nested inside this one isn't
    // taken over.
    if (auto *existing = control->findChild<TutorialAnchor *>(QString(), Qt::FindDirectChildrenOnly))
        existing->update(momentId, enabled, std::move(rectOf));
    else
        new TutorialAnchor(tutorial, momentId, enabled, control, std::move(rectOf));
    return control;
}

void TutorialAnchor::update(const QString &momentId, bool enabled, RectOf rectOf)
{
    m_rectOf = std::move(rectOf);
    if (momentId != m_momentId) {
        // The old registration is removed under the old id, so this must come before the id
        // changes.
        unregisterNow();
        m_momentId = momentId;
    }
    setEnabled(enabled);
}

void TutorialAnchor::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (enabled)
        registerNow();
    else
        unregisterNow();
}

std::optional<QRectF> TutorialAnchor::resolve() const
{
    const QWidget *w = m_control;
    if (!w || w->isHidden() || !w->window() || !w->window()->isVisible() || w->width() <= 0 || w->height() <= 0)
        return std::nullopt;
    const QRectF box(QPointF(0, 0), QSizeF(w->size()));
    const QRectF local = m_rectOf ? m_rectOf(box) : box;
    // Written as negated comparisons so that NaN edges are refused along with empty and inverted
    // rectangles.
    if (!(local.left() < local.right()) || !(local.top() < local.bottom()))
        return std::nullopt;
    return local.translated(QPointF(w->mapToGlobal(QPoint(0, 0))));
}

void TutorialAnchor::registerNow()
{
    if (m_handle != 0 || !m_tutorial)
        return;
    m_handle = m_tutorial->registerAnchor(m_momentId, [self = QPointer(this)]() -> std::optional<QRectF> {
        return self ? self->resolve() : std::nullopt;
    });
}

void TutorialAnchor::unregisterNow()
{
    if (m_handle == 0)
        return;
    if (m_tutorial)
        m_tutorial->unregisterAnchor(m_momentId, m_handle);
    m_handle = 0;
}
