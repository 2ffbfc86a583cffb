#pragma once

class QWidget;

/// Brings a window up as every window of the supervisor comes up: centred on its screen (unless
/// `centre` is false), shown, raised and activated.
void presentWindow(QWidget *window, bool centre = true);
