#pragma once

#include "models/join_payload.h"

#include <QString>

#include <optional>
#include <variant>

/// Why a text is not a join link, in the order the parser checks.
enum class JoinPayloadError {
    NotAUri,
    WrongScheme,
    WrongHost,
    WrongPath,
    NoParameters,
    MissingSecret,
    MissingHostInstallId
};

struct JoinPayloadOk
{
    JoinPayload payload;
};

struct JoinPayloadFailure
{
    JoinPayloadError error;
};

using JoinPayloadResult = std::variant<JoinPayloadOk, JoinPayloadFailure>;

/// The host name of the maker's web site, on which every join link lives (lower case, no scheme, no port).
[[nodiscard]] QString joinLinkHost();

/// The join secret and host install id of a join link; the first problem found otherwise. Never throws.
[[nodiscard]] JoinPayloadResult parseJoinPayload(const QString &text, const QString &linkHost = joinLinkHost());

/// "https://<host>/join#s=<secret>&h=<install id>" with both values trimmed and percent-encoded.
/// Throws std::invalid_argument when either is blank.
[[nodiscard]] QString buildJoinPayload(const QString &hostInstallId, const QString &joinSecret,
                                       const QString &linkHost = joinLinkHost());

/// The text trimmed, when it is a join link `parseJoinPayload` accepts; none otherwise. What is
/// offered is the trimmed text itself, so the store parses exactly what the user copied.
[[nodiscard]] std::optional<QString> asJoinLink(const std::optional<QString> &text,
                                                const QString &linkHost = joinLinkHost());

/// "notAUri" … "missingHostInstallId".
[[nodiscard]] QString joinPayloadErrorName(JoinPayloadError error);
/// The sentence the join screen shows under "bad code" for each kind.
[[nodiscard]] QString joinPayloadErrorDetail(JoinPayloadError error);
