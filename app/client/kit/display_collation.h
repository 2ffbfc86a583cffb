#pragma once

#include <QString>

/// Lower-cases `text` and replaces each accented Latin letter of the fold table by its base
/// letters ("é" to "e", "æ" to "ae", "ß" to "ss"); every other character stays, nothing is removed.
[[nodiscard]] QString foldForCollation(const QString &text);

/// The key by which titles sort A to Z: the folded, trimmed text from its first a-z or 0-9 on
/// (whole when there is none, or when it comes first).
[[nodiscard]] QString collationKey(const QString &text);
