/*
 * Shows a menu without blocking, then hands it to the root navigator if one exists.
 */
#include "widgets/library/popup_menu.h"

#include "widgets/kit/navigator.h"

#include <QMenu>

void popUpMenu(QMenu *menu, QPoint globalPos)
{
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    if (Navigator *navigator = rootNavigatorKey().navigator())
        navigator->openPopup(menu);
}
