#pragma once

class QPalette;

/// The app's own colours for every role a standard widget reads, so that text stays readable
/// whatever palette and style the platform offers (a light desktop theme included).
[[nodiscard]] QPalette appPalette();

/// Applies the app's style and palette to the whole application: every window, dialog, menu and
/// tooltip it opens. Call once, before the first widget is built.
void applyAppTheme();
