#pragma once

#include <QString>

class QWidget;

/// The title bar of a page pushed onto a navigator: a back control (keyed `backKey`) that leaves
/// the page as the system back does, then `title` in bold. A page that became a window of its own
/// (no navigator) is closed by it.
[[nodiscard]] QWidget *makePageTitleBar(QWidget *page, const QString &title, const QString &backKey);
