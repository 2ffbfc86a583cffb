#pragma once

#include "kit/clock.h"

#include <QString>
#include <QStringView>

#include <optional>

/// UTC time as the log writes it: "2026-12-15T07:03:13.123Z", with three more digits of
/// microseconds only when they are not zero.
[[nodiscard]] QString formatIsoUtc(WallTime time);

/// What a time without "Z" or an offset means.
enum class ZonelessTime { Local, Utc };

/// Reads an ISO-8601 date and time ("T" or a blank between them; fraction up to microseconds; "Z" or
/// an offset; no zone means local time unless `zoneless` says UTC). None when the text is not such a
/// time.
[[nodiscard]] std::optional<WallTime> parseIsoTime(QStringView text, ZonelessTime zoneless = ZonelessTime::Local);
