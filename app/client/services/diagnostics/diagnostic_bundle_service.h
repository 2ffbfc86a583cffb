#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class Clock;

/// One place whose files go into a diagnostic bundle under `label`.
struct LogSource
{
    QString label;
    QString path; // a folder or a file
    bool required = false;
    std::optional<std::int64_t> byteCap = std::nullopt; // no member longer than this: its tail is kept
    std::optional<QString> note = std::nullopt;
    bool uncollected = false; // listed in the manifest, not read

    bool operator==(const LogSource &) const = default;
};

/// A bundle that must not be built; nothing was written.
class DiagnosticBundleException : public std::runtime_error
{
public:
    explicit DiagnosticBundleException(const QString &message);
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString toString() const { return QStringLiteral("DiagnosticBundleException: ") + m_message; }

private:
    QString m_message;
};

struct DiagnosticBundleResult
{
    QString path;
};

/// What the worker is handed: a copy, nothing shared with the UI thread.
struct DiagnosticBundleRequest
{
    std::vector<LogSource> sources;
    QString outputDirectory;
    QString zipFileName;
    QString generatedAt; // UTC, ISO-8601
};

/// Why a member of this name may not be uploaded (audio or lyrics), or none.
[[nodiscard]] std::optional<QString> uploadNameViolation(const QString &name);
/// The first bytes of a member cut to its last `kept` bytes of `size`, with its line feed.
[[nodiscard]] QByteArray truncationMarkerFor(std::int64_t size, std::int64_t kept);
/// "tavolune-diagnostics-<epoch ms>.zip".
[[nodiscard]] QString diagnosticZipFileNameAt(std::int64_t epochMs);
/// `<temp>/tavolune-<uid>`: the temporary folder is shared by all users here, so bundles go into a
/// folder of this user's own.
[[nodiscard]] QString defaultDiagnosticsOutputDirectory();

/// Builds the bundle of `request` with blocking file calls; for the worker thread. Fails with
/// DiagnosticBundleException (nothing written) or std::runtime_error for a file-system error.
DiagnosticBundleResult buildDiagnosticBundle(const DiagnosticBundleRequest &request);

/// Gathers the client's logs and the given sources into one stored zip, built on a worker thread.
class DiagnosticBundleService
{
public:
    explicit DiagnosticBundleService(Clock &clock);

    std::function<QString()> appSupportDirectoryFactory;
    std::function<QString()> outputDirectoryFactory;
    bool runInIsolate = true;

    /// The client's engine event log (required as asked) and app log, then `extraSources`.
    QCoro::Task<DiagnosticBundleResult> build(std::vector<LogSource> extraSources, bool engineLogRequired = true,
                                              std::optional<QString> zipFileName = std::nullopt);
    [[nodiscard]] QString newZipFileName() const;

private:
    Clock &m_clock;
};
