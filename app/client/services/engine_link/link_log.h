#pragma once

#include "kit/json.h"

#include <QString>

#include <exception>
#include <string>
#include <string_view>

class Clock;

namespace engine_link {

enum class LogLevel { Debug, Info, Warn, Error };

/// One record of the application log, from any part of the link.
void linkLog(LogLevel level, const char *tag, const QString &message, json::value detail = nullptr);
/// The action telemetry line of one sent action: "send action=<name> sent=<true|false>".
void logActionSend(std::string_view action, bool sent, const Clock &clock);
/// A "join" record that also goes to the developer console.
void joinLine(const QString &text, bool error = false);

[[nodiscard]] inline QString q(std::string_view text)
{
    return toQString(text);
}
/// The text a log detail carries for a caught error.
[[nodiscard]] std::string errorText(const std::exception_ptr &error);
/// The frame's `action`, or empty.
[[nodiscard]] std::string actionOf(const json::object &frame);

} // namespace engine_link
