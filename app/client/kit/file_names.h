#pragma once

#include <QString>

/// A text made safe as (part of) a file name: letters, digits, "_", "." and "-" stay, every other
/// character becomes "_". A result longer than `maxLength` keeps its head and ends in "-" and eight
/// hex digits of a hash of the whole text, so long names stay distinct and within the file-name
/// limit. The same text always gives the same name.
[[nodiscard]] QString safeFileNamePart(const QString &text, qsizetype maxLength = 64);
