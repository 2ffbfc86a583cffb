#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

/// A posture reply this client cannot explain.
class PostureWireException : public std::runtime_error
{
public:
    explicit PostureWireException(const std::string &message)
        : std::runtime_error(message)
    {}
    [[nodiscard]] std::string message() const { return what(); }
    /// "PostureWireException: " and the message.
    [[nodiscard]] std::string text() const { return "PostureWireException: " + message(); }
};

/// Which device prepares songs for one kind of work, as validated from the wire.
struct ProcessingModelSelection
{
    std::optional<QString> qualityClass;
    QString backend;
    /// Kept only for the "vulkan" backend.
    std::optional<QString> gpuVendor;
    std::optional<QString> gpuFallbackCode;

    /// "Processor", "NVIDIA graphics card" …; throws `std::logic_error` for a backend or vendor no
    /// validated record carries.
    [[nodiscard]] QString deviceLabel() const;
    /// Why songs are prepared on the processor, when the fallback code says so.
    [[nodiscard]] std::optional<QString> fallbackLine() const;

    bool operator==(const ProcessingModelSelection &) const = default;
};

struct ProcessingModels
{
    ProcessingModelSelection separation;
    ProcessingModelSelection stt;
    bool operator==(const ProcessingModels &) const = default;
};

/// How the host prepares songs and how prepared a song must be before it plays.
struct ProcessingPosture
{
    QString posture;
    bool pinMainOnly = false;
    bool fastStartLightIntake = false;
    bool lightAdmissionActive = false;
    std::optional<bool> idleProcessingEnabled;
    std::optional<bool> processAllAsap;
    std::optional<ProcessingModels> processingModels;
    std::optional<int> gpuRedoPending;

    [[nodiscard]] bool isPinnedMainOnly() const { return posture == QLatin1String("pinned_main_only"); }
    [[nodiscard]] bool isMainOnlyHost() const { return posture == QLatin1String("main_only_host"); }
    [[nodiscard]] bool isMainOnly() const { return isPinnedMainOnly() || isMainOnlyHost(); }

    /// A "get_processing_posture" reply, strictly: the first rule broken throws
    /// `PostureWireException` with its message.
    [[nodiscard]] static ProcessingPosture fromReply(const json::object &reply);

    bool operator==(const ProcessingPosture &) const = default;
};

/// The reply's `message`, else `code`, else `error` as text, else "(no message)".
[[nodiscard]] QString replyMessageOrCode(const json::object &reply);
