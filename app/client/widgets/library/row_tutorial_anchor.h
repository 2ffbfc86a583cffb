#pragma once

#include <QRect>

#include <functional>
#include <optional>

class QString;
class QWidget;
class TutorialController;

/// The library list's anchor hook: each moment gets its own tutorial anchor on the list's viewport,
/// resolving to row 0's rectangle while there is one. Without a tutorial the anchors stay inert.
[[nodiscard]] std::function<void(const QString &momentId, QWidget *viewport, std::optional<QRect> rect)>
rowTutorialAnchorHook(TutorialController *tutorial);
