#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <optional>

/// Compact JSON with the keys of every object (nested ones included) in ascending order and the
/// forward slash written as "\/". Absent when the value holds a number JSON cannot carry (NaN,
/// infinity).
[[nodiscard]] std::optional<QByteArray> encodeSortedJson(const QJsonValue &value);
