#pragma once

#include "models/mix/mix_limit_status.h"
#include "models/tap_refusal.h"

#include <QString>

#include <optional>

/// What a tracked tap was meant to do, for "Couldn't {action}." sentences; "do that" for anything
/// not in the table.
[[nodiscard]] QString tapActionLabel(const std::optional<QString> &action);

/// The sentence for a refusal: the message of a refusal without a code, else the sentence of its
/// code. The engine's message never shows for a code outside the table.
[[nodiscard]] QString tapRefusalCause(const std::optional<TapRefusal> &refusal);

/// The message bar text for a tap the host refused, gave up on, or lost.
[[nodiscard]] QString tapOutcomeMessage(const std::optional<QString> &action, const std::optional<QString> &cause,
                                        const std::optional<TapRefusal> &refusal);

/// The text of the restore notice, by its kind.
[[nodiscard]] QString mixRestoreMessage(const MixRestoreNotice &notice);

/// The dropout texts.
[[nodiscard]] QString mainScopeExhaustedText(bool guest);
inline const QString kAudioDropoutText = QStringLiteral("The mix went silent for a moment. Rebuilding that section now.");
inline const QString kStemDecodeFailureText = QStringLiteral("Part of the mix is silent because a song couldn't be read.");
