#pragma once

#include <memory>

class QSettings;

/// The application's own preferences domain on this platform: the client's preferences, and the
/// desktop host's window frame beside them, so that removing the domain removes both.
[[nodiscard]] std::unique_ptr<QSettings> applicationSettings();
