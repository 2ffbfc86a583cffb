#pragma once

#include <QString>
#include <QStringView>

#include <optional>

/// Whether this connection is the host's own or a guest's.
enum class ConnectionClass { Host, Guest };

[[nodiscard]] QString toWire(ConnectionClass connectionClass);
/// Exact names only; anything else is absent (the registration that carried it fails).
[[nodiscard]] std::optional<ConnectionClass> connectionClassFromWire(QStringView wire);
