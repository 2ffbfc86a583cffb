/*
 * Drives a shown widget with synthetic mouse, wheel and key events and then settles the event
 * queue, so that a test can check the outcome straight away. Controls are looked up by object
 * name, first below the window and then in the other top-level windows. Parts that a song list
 * paints without a widget are looked up by key and clicked through the list's viewport. The window
 * is held weakly, so code under test may delete it and the harness then sees null.
 */
#include "support/widgets/widget_harness.h"

#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

WidgetHarness::~WidgetHarness()
{
    // Null if the window is already gone, which delete accepts. The flush then carries out deletes
    // that were still posted.
    delete m_window.data();
    flush();
}

QWidget *WidgetHarness::show(QWidget *widget, QSize size)
{
    m_window = widget;
    // Sized before it is shown, so the first visible layout already has the test's size.
    widget->resize(size);
    widget->show();
    flush();
    return widget;
}

void WidgetHarness::resize(QSize size)
{
    if (m_window)
        m_window->resize(size);
    flush();
}

void WidgetHarness::flush()
{
    // A queued call may queue another: a few rounds settle every chain the screens make.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        // Without a running event loop the two calls above leave deferred deletes pending, so they
        // are asked for by type. Otherwise widgets dropped with deleteLater() would stay findable.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QStringList WidgetHarness::keysBelow(const QWidget *root)
{
    QStringList keys;
    if (!root)
        return keys;
    // Goes over all QObjects, so a named layout or action is listed too, although find() returns
    // widgets only.
    for (const QObject *child : root->findChildren<QObject *>()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
            keys << child->objectName();
    }
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

QWidget *WidgetHarness::find(const QString &key, QWidget *root) const
{
    QWidget *base = root ? root : m_window.data();
    if (!base) {
        ADD_FAILURE() << "no window to look for \"" << key.toStdString() << "\" in";
        return nullptr;
    }
    // findChild() searches descendants only, so the base itself is compared first.
    if (base->objectName() == key)
        return base;
    if (auto *found = base->findChild<QWidget *>(key))
        return found;
    // Popups and dialogs are windows of their own; look there too.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // Other windows count only while visible, whereas a hidden control below the base is still
        // returned above.
        if (top != base && top->isVisible() && (top->objectName() == key || top->findChild<QWidget *>(key)))
            return top->objectName() == key ? top : top->findChild<QWidget *>(key);
    }
    ADD_FAILURE() << "no control \"" << key.toStdString()
                  << "\"; present: " << keysBelow(base).join(QStringLiteral(", ")).toStdString();
    return nullptr;
}

bool WidgetHarness::shows(const QString &key, QWidget *root) const
{
    QWidget *base = root ? root : m_window.data();
    if (!base)
        return false;
    // A match below the base settles the answer even when it is hidden; other windows are searched
    // only if there is none.
    if (auto *found = base->findChild<QWidget *>(key))
        return found->isVisible();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->objectName() == key)
            return true;
        if (auto *found = top->findChild<QWidget *>(key); found && found->isVisible())
            return true;
    }
    return false;
}

void WidgetHarness::click(QWidget *control, QPoint at)
{
    if (!control) {
        ADD_FAILURE() << "click on a missing control";
        return;
    }
    // (-1, -1) stands for the centre: a 100 by 20 control is clicked at (49, 9).
    const QPoint point = at == QPoint(-1, -1) ? control->rect().center() : at;
    QWidget *top = control->window();
    // Sent to the native window, the click lands on whatever lies on top at that point, so a
    // control under an overlay does not receive it.
    if (QWindow *handle = top->windowHandle())
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, control->mapTo(top, point));
    else
        QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, point);
    flush();
}

void WidgetHarness::clickAt(QPoint windowPoint)
{
    if (!m_window)
        return;
    // Through the window, so that the window's own hit testing picks the receiver.
    if (QWindow *handle = m_window->windowHandle())
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, windowPoint);
    flush();
}

void WidgetHarness::wheel(QWidget *over, int notches)
{
    if (!over) {
        ADD_FAILURE() << "wheel over a missing widget";
        return;
    }
    // As the window delivers the platform's wheel: to the widget under the pointer, as a spontaneous
    // event, which the application passes on to the parents while it is ignored. (An event sent
    // with sendEvent is never spontaneous and stops at its first receiver.)
    QWidget *top = over->window();
    const QPoint inWindow = over->mapTo(top, over->rect().center());
    QWidget *under = top->childAt(inWindow);
    // childAt() answers null where no child lies, and the window itself is then the receiver.
    if (!under)
        under = top;
    const QPoint local = under->mapFrom(top, inWindow);
    // One notch is 120 units of angle delta, so the default of -1 sends -120.
    QWheelEvent event(QPointF(local), QPointF(top->mapToGlobal(inWindow)), QPoint(), QPoint(0, notches * 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(under, &event);
    flush();
}

void WidgetHarness::key(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(target ? target : m_window.data(), key, modifiers);
    flush();
}

void WidgetHarness::back()
{
    if (!m_window)
        return;
    // A modal dialog takes the pointer: the button is pressed over it.
    QWidget *over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_window.data();
    if (QWindow *handle = over->windowHandle())
        QTest::mouseClick(handle, Qt::BackButton, Qt::NoModifier, over->rect().center());
    flush();
}

std::optional<WidgetHarness::PaintedPart> WidgetHarness::findPart(const QString &key, const QString &clipId) const
{
    if (m_window) {
        for (BrowseListView *list : m_window->findChildren<BrowseListView *>()) {
            if (!list->isVisible())
                continue;
            const BrowseListModel *model = list->browseModel();
            for (int row = 0; row < model->rowCount(); ++row) {
                const QString rowClip = model->rowAt(row).clipId;
                if (!clipId.isEmpty() && rowClip != clipId)
                    continue;
                // The row's parts are checked before revealPart(), so only a row that has the part
                // is revealed. With an empty `clipId` the first such row wins.
                const std::vector<BrowseRowPart> parts = list->partsOfRow(row);
                if (std::none_of(parts.begin(), parts.end(), [&](const BrowseRowPart &p) { return p.key == key; }))
                    continue;
                if (const auto part = list->revealPart(rowClip, key))
                    return PaintedPart{list->viewport(), part->rect};
            }
        }
    }
    ADD_FAILURE() << "no painted part \"" << key.toStdString() << "\"" << (clipId.isEmpty() ? "" : " in row ")
                  << clipId.toStdString();
    return std::nullopt;
}

void WidgetHarness::clickPart(const QString &key, const QString &clipId)
{
    // On a miss findPart() has already failed the test, so nothing is clicked.
    if (const auto part = findPart(key, clipId))
        click(part->viewport, part->rect.center());
}
