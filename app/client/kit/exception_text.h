#pragma once

#include <QString>

#include <exception>

/// The message of a caught failure for a log line: its `what()`, or "unknown error".
[[nodiscard]] QString exceptionText(const std::exception_ptr &failure);
