#pragma once

#include "common/expected.h"
#include "kit/json.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

/// The supervisor's phase as its status document states it.
enum class MorvantPhase { SettingUp, Updating, Starting, Running, Stopped, Failed };

[[nodiscard]] QString morvantPhaseWire(MorvantPhase phase);
/// The phase whose wire text equals `wire` exactly, or none.
[[nodiscard]] std::optional<MorvantPhase> morvantPhaseFromWire(const QString &wire);

/// The engine page the supervisor's state asks for.
enum class MorvantPage { None, SettingUp, Updating, StartFailed, SetupFailed, Removing, UninstallFailed };

struct MorvantNotice
{
    QString code;
    QString message; ///< shown to the user unchanged
    bool operator==(const MorvantNotice &) const = default;
};

/// One parsed status document of the supervisor.
struct MorvantStatus
{
    MorvantPhase phase = MorvantPhase::Stopped;
    std::optional<std::int64_t> step;
    std::optional<std::int64_t> steps;
    std::optional<QString> labelKey;
    std::optional<QString> label;
    std::optional<double> fraction;
    std::optional<QString> engineVersion;
    std::optional<QString> appVersion;
    QString helperVersion;
    std::optional<QString> failureClass;
    std::optional<QString> message;
    std::optional<std::int64_t> port;
    std::optional<std::int64_t> imagePort;
    bool openAtLogin = false;
    QList<MorvantNotice> notices;

    /// The document read strictly, or the first fault's text (without the caller's context).
    [[nodiscard]] static Expected<MorvantStatus, QString> fromJson(const json::value &value);

    bool operator==(const MorvantStatus &) const = default;
};

[[nodiscard]] std::size_t qHash(const MorvantStatus &status, std::size_t seed = 0) noexcept;

/// Why a supervisor call failed.
enum class MorvantErrorKind { Unreachable, Timeout, Rejected, BadReply, NotAccepted, LaunchFailed };

/// "unreachable", "timeout", "rejected", "badReply", "notAccepted", "launchFailed".
[[nodiscard]] QString morvantErrorKindName(MorvantErrorKind kind);

/// The one typed failure of a supervisor call.
class MorvantException : public std::exception
{
public:
    MorvantException(MorvantErrorKind kind, QString message, std::optional<int> httpStatus = std::nullopt,
                     std::optional<QString> reason = std::nullopt);

    MorvantErrorKind kind;
    QString message;
    std::optional<int> httpStatus;
    std::optional<QString> reason;

    /// "MorvantException(<kind>): <message>".
    [[nodiscard]] QString toString() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const MorvantException &other) const
    {
        return kind == other.kind && message == other.message && httpStatus == other.httpStatus
               && reason == other.reason;
    }

private:
    std::string m_what;
};

/// The answer to a command: accepted only on 202; the refusal's reason text, if any.
struct MorvantCommandResult
{
    bool accepted = false;
    std::optional<QString> reason;
    bool operator==(const MorvantCommandResult &) const = default;
};
