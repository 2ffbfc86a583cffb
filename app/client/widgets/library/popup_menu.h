#pragma once

#include <QPoint>

class QMenu;

/// Opens `menu` at `globalPos` as a popup route of the root navigator (never `exec()`), so that
/// Back and a host change close it; the menu deletes itself once closed.
void popUpMenu(QMenu *menu, QPoint globalPos);
