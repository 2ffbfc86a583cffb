#pragma once

#include "kit/clock.h"
#include "kit/life_token.h"

#include <QString>

#include <boost/json/fwd.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct AppVersion;

enum class BuildFlavor { Store, Direct, Dev, Unknown };
[[nodiscard]] QString toWire(BuildFlavor flavor);
/// The flavour whose wire text equals the value exactly, else `Unknown`.
[[nodiscard]] BuildFlavor buildFlavorFromWire(const boost::json::value *value);

struct BuildIdentity
{
    std::optional<QString> version; ///< never empty nor "unknown"
    BuildFlavor flavor = BuildFlavor::Unknown;
    std::optional<QString> root;

    /// Absent unless `value` is an object.
    [[nodiscard]] static std::optional<BuildIdentity> tryFromWire(const boost::json::value &value);
    [[nodiscard]] std::optional<AppVersion> comparableVersion() const;
    /// "0.14.1 (direct)"; "unknown (dev)" without a version.
    [[nodiscard]] QString described() const;
    [[nodiscard]] QString toString() const { return QStringLiteral("BuildIdentity(") + described() + QLatin1Char(')'); }
    bool operator==(const BuildIdentity &) const = default;
};

enum class EngineProbeKind { Identified, Unidentified, Unverifiable };

struct EngineProbe
{
    EngineProbeKind kind = EngineProbeKind::Unverifiable;
    std::optional<BuildIdentity> build; ///< only when identified
    QString explanation;                ///< empty unless unverifiable
};

enum class EngineBuildStatus { NotApplicable, Match, Mismatch, Unverified };
enum class EngineBuildMismatch { Unidentified, OtherFlavor, DifferentVersion };

struct EngineBuildVerdict
{
    EngineBuildStatus status = EngineBuildStatus::NotApplicable;
    std::optional<EngineBuildMismatch> mismatch; ///< only with `Mismatch`
    std::optional<BuildIdentity> app;
    std::optional<BuildIdentity> engine; ///< only when the probe identified it
    bool holds = false;                  ///< a mismatch that must keep the link held
    QString explanation;

    /// The verdict of a build without release version: nothing to compare.
    [[nodiscard]] static EngineBuildVerdict developmentBuild();
};

/// Decides from the probe whether the engine is this app's own build; `blocking` is what a mismatch
/// sets `holds` to.
[[nodiscard]] EngineBuildVerdict compareBuilds(const BuildIdentity &app, bool blocking, const EngineProbe &probe);

/// Lower case, back-slashes, no doubled separators, no long-path prefix, no trailing separator
/// (a drive root keeps it). Absent for an absent or blank text.
[[nodiscard]] std::optional<QString> normalizeInstallRoot(const std::optional<QString> &root);
[[nodiscard]] bool sameInstallRoot(const std::optional<QString> &a, const std::optional<QString> &b);

/// The install root of an executable that lies in a folder named "app": its sibling "backend".
[[nodiscard]] std::optional<QString> ownBackendRoot(const QString &executablePath);
/// This client's build, or absent for a build without a release version (a development build).
[[nodiscard]] std::optional<BuildIdentity> thisAppBuild(
    const QString &executablePath, const QString &releaseVersion = QStringLiteral(TAVOLUNE_APP_VERSION));

/// Asks the engine on this computer for its build (`GET /healthz`) and compares it with this app's.
class EngineBuildChecker
{
public:
    using AppBuild = std::function<std::optional<BuildIdentity>()>;
    using BlockingRule = std::function<bool()>;

    /// `clock` must outlive the checker.
    EngineBuildChecker(Clock &clock, AppBuild appBuild, BlockingRule blocking,
                       std::chrono::milliseconds probeTimeout = std::chrono::seconds(4));
    /// The checker the start-up code makes: this executable's build, never blocking.
    [[nodiscard]] static std::unique_ptr<EngineBuildChecker> forThisExecutable(Clock &clock);

    /// The process-wide checker, or null until the start-up code sets it (once). The libraries never read
    /// it: they take the object in their constructors.
    [[nodiscard]] static EngineBuildChecker *instance();
    static void setInstance(EngineBuildChecker *checker);

    /// True for a release build (one with a version to compare).
    [[nodiscard]] bool checksThisApp() const;
    /// Never fails: every problem of the probe becomes an `Unverified` verdict. Logs the outcome.
    /// A probe that ends after the checker was destroyed gives an unlogged `Unverified` verdict.
    QCoro::Task<EngineBuildVerdict> check(QString host, int port);
    /// One `GET /healthz` through the loopback-direct client, bounded by the probe timeout. Reads
    /// nothing of the checker after it started, so it may outlive the checker.
    QCoro::Task<EngineProbe> probe(QString host, int port);

private:
    Clock &m_clock;
    AppBuild m_appBuild;
    BlockingRule m_blocking;
    std::chrono::milliseconds m_timeout;
    LifeToken m_life;
};
