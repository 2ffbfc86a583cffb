#pragma once

#include <QString>

#include <functional>

/// The developer console: where the log and the identities report their own troubles. Nothing in
/// the product reads these lines. Safe from any thread; never throws.
namespace DevConsole {
using Sink = std::function<void(const QString &line)>;
void print(const QString &line) noexcept;
/// Replaces where lines go (tests capture them); an empty sink restores standard error. Returns the
/// previous sink.
Sink setSink(Sink sink);
} // namespace DevConsole
