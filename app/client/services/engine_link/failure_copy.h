#pragma once

#include "models/failure_cause.h"

#include <QList>
#include <QMap>
#include <QString>

#include <boost/json/fwd.hpp>

#include <exception>
#include <functional>
#include <optional>

/// What an engine reply that refused something says about it.
struct ReplyFailure
{
    std::optional<QString> code;
    std::optional<QString> status;
    std::optional<QString> detail; ///< the message (or error) and the detail, one per line

    [[nodiscard]] static ReplyFailure fromReply(const boost::json::object *reply);
    /// "code: …", "status: …" and the detail, each only when present, one per line.
    [[nodiscard]] QString details() const;
};

/// The present, non-blank texts, trimmed, one per line.
[[nodiscard]] QString joinDetails(const QList<std::optional<QString>> &parts);

/// The one rule by which every screen words a failed request. An absent failure (an empty
/// `FailureSlot`) counts like any other failure.
[[nodiscard]] FailureCause causeOfFailure(const std::exception_ptr &failure, bool connected);
/// The short sentence that settings templates take as their reason.
[[nodiscard]] QString failureReasonFor(const std::exception_ptr &failure, bool connected);

/// Where the link's settings calls leave the failure of their request; empty until one raises.
struct FailureSlot
{
    std::exception_ptr error;
};

/// Where the connected flag comes from: the mix store's link status when one is provided, else the
/// link's own state. Both are optional; with neither the client counts as not connected.
struct ConnectedFlagSource
{
    std::function<bool()> mixStoreConnected;
    std::function<bool()> linkConnected;
};
[[nodiscard]] bool connectedFrom(const ConnectedFlagSource &source);

/// Logs the refusal (warn, `tag`, what + " refused") and words it from `codes`, else `fallback`,
/// else "Try again.".
[[nodiscard]] QString refusalReasonFor(const boost::json::object *reply, const QString &tag, const QString &what,
                                       const QMap<QString, QString> &codes = {},
                                       const std::optional<QString> &fallback = std::nullopt);

/// The sentence for a refused "load mix", or absent when the caller's own text applies.
[[nodiscard]] std::optional<QString> loadMixFailureMessage(const boost::json::object &reply);
/// Logs the refusal under "mix" and words it; `fallback` when no sentence fits.
[[nodiscard]] QString mixStartFailureMessage(const boost::json::object &reply, const QString &fallback);
/// The sentence for a mix-start refusal code; absent when the code has none.
[[nodiscard]] std::optional<QString> mixStartRefusalSentence(const std::optional<QString> &code,
                                                             const boost::json::value *ready,
                                                             const boost::json::value *required);
/// The sentence for a song's online preparation refusal.
[[nodiscard]] QString cloudReanalysisMessage(const std::optional<QString> &code, const QString &fallback);

struct ScanHaltCopy
{
    QString headline;
    QString body;
    bool operator==(const ScanHaltCopy &) const = default;
};
/// The headline and body of a library scan that stopped; `remaining` fills the body ("Some songs").
[[nodiscard]] ScanHaltCopy scanHaltCopy(const std::optional<QString> &faultKind, const QString &remaining,
                                        const std::optional<QString> &stoppedReason);
[[nodiscard]] QString previewFailureMessage(const ReplyFailure &failure);
