#pragma once

#include <functional>

class QString;
class QWidget;
struct AppShellHooks;
struct AppStores;
class TutorialController;

/// What the tutorial gives the shell: the gesture record, the surface report, and, above the pages,
/// the first-mashup ready card and the tip flyout (topmost). Nothing without a tutorial.
void addTutorialToShell(AppShellHooks &hooks, const AppStores &stores);

/// The anchor hook of screens that mark a control for a tip: gives `child` the tutorial's anchor for
/// the moment id (enabled while `active`) and answers it unchanged. Empty without a tutorial.
[[nodiscard]] std::function<QWidget *(const QString &momentId, bool active, QWidget *child)>
tutorialAnchorHook(TutorialController *tutorial);
