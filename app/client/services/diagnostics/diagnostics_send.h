#pragma once

#include "services/diagnostics/diagnostic_bundle_service.h"

#include <QString>

#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

/// The folded result of sending a diagnostic bundle through the engine.
struct DiagnosticSendResult
{
    QString status;
    std::optional<QString> ref = std::nullopt;
    QString message = {}; // the user sentence
    QString detail = {};  // technical lines
    std::optional<QString> code = std::nullopt;

    [[nodiscard]] bool ok() const { return status == u"ok" && ref && !ref->isEmpty(); }
    /// Trying again cannot help.
    [[nodiscard]] bool terminal() const
    {
        return status == u"disabled" || code == QStringLiteral("bundle_missing")
               || code == QStringLiteral("no_core_server");
    }
    bool operator==(const DiagnosticSendResult &) const = default;
};

/// The user sentence for the engine's own reply status and code, when no reference came back.
[[nodiscard]] QString diagnosticSendFallbackMessage(const QString &status, const std::optional<QString> &code);

/// What a send or save is made of; the boot hands the real ones (the link's upload, the bundle
/// service, the host sources), tests their fakes.
struct DiagnosticsTools
{
    std::function<std::vector<LogSource>(std::int64_t maxTotalBytes)> hostLogSources;
    std::function<std::unique_ptr<DiagnosticBundleService>()> bundleService;
    std::function<QCoro::Task<boost::json::object>(QString zipPath)> upload;
};

/// Builds a bundle (the engine event log required) unless `bundlePath` names one, and has the engine
/// upload it. Every expected failure is folded into the result.
QCoro::Task<DiagnosticSendResult> buildAndSendDiagnostics(DiagnosticsTools tools,
                                                          std::optional<QString> bundlePath = std::nullopt);

/// The platform's save dialog: the chosen path, or none when the user cancelled. Fails with
/// SaveDialogUnavailable where the platform has none.
class DiagnosticsSaveDialog
{
public:
    virtual ~DiagnosticsSaveDialog() = default;
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) = 0;
};

class SaveDialogUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A saved path, an error sentence with its detail, or neither (cancelled).
struct DiagnosticsSaveOutcome
{
    std::optional<QString> savedPath = std::nullopt;
    std::optional<QString> error = std::nullopt;
    QString detail = {};
    bool operator==(const DiagnosticsSaveOutcome &) const = default;
};

/// Asks where, builds a bundle (the engine event log optional, host logs within 10 MiB), copies it
/// there and removes the temporary bundle.
QCoro::Task<DiagnosticsSaveOutcome> saveDiagnostics(DiagnosticsTools tools, DiagnosticsSaveDialog &dialog);

/// Copies the bundle to the chosen path chunk by chunk. On failure the partly written file is
/// removed and the first error is thrown (std::runtime_error).
void writeChosenDiagnosticsFile(const QString &bundlePath, const QString &chosenPath);
