/*
 * Makes the hook that keeps one tutorial anchor per moment on a list's viewport, updating the
 * anchor in place when it exists and creating it when it does not.
 */
#include "widgets/library/row_tutorial_anchor.h"

#include "services/tutorial/tutorial_controller.h"
#include "widgets/tutorial/tutorial_anchor.h"

#include <QPointer>
#include <QWidget>

std::function<void(const QString &momentId, QWidget *viewport, std::optional<QRect> rect)>
rowTutorialAnchorHook(TutorialController *tutorial)
{
    // The hook may outlive the controller, so it holds a guarded pointer that turns null with it.
    QPointer<TutorialController> guarded(tutorial);
    return [guarded](const QString &momentId, QWidget *viewport, std::optional<QRect> rect) {
        // An absent row resolves to an empty rectangle.
        const TutorialAnchor::RectOf rectOf = [rect](const QRectF &) { return rect ? QRectF(*rect) : QRectF(); };
        // One anchor per moment: both moments mark the same painted row.
        for (TutorialAnchor *anchor : viewport->findChildren<TutorialAnchor *>(QString(), Qt::FindDirectChildrenOnly))
            if (anchor->momentId() == momentId) {
                anchor->update(momentId, rect.has_value(), rectOf);
                return;
            }
        new TutorialAnchor(guarded.data(), momentId, rect.has_value(), viewport, rectOf);
    };
}
