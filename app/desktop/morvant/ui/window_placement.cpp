/*
 * Fits a window to its contents, centres it in the part of the screen free of panels and docks,
 * and brings it to the front.
 */
#include "ui/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void presentWindow(QWidget *window, bool centre)
{
    if (centre) {
        // Sizing comes first because centring uses the frame's size.
        window->adjustSize();
        if (const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}
