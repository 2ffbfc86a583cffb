#pragma once

#include "kit/install_ids.h"
#include "kit/life_token.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

class Preferences;

/// The launch flag `synthetic_install` of the launch channel: true, false or none. Throws only when
/// the channel fails in an unexpected way.
[[nodiscard]] QCoro::Task<std::optional<bool>> readLaunchSyntheticInstall();

/// The identity of this install, kept in the preferences. Loaded once at start-up, UI thread only.
class InstallIdentity
{
public:
    /// Reads one environment variable; none when it is unset.
    using EnvironmentReader = std::function<std::optional<QString>(const QString &name)>;

    /// `environment` defaults to the process environment.
    explicit InstallIdentity(Preferences &preferences, EnvironmentReader environment = {});

    /// Loads or mints the identity. Throws when the preference store cannot keep it or the launch
    /// channel fails unexpectedly; the identity then stays unloaded. Also throws, touching nothing,
    /// when the identity was destroyed while the launch channel answered.
    QCoro::Task<> load();

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    /// Throw std::logic_error until load() completed.
    [[nodiscard]] QString installId() const;
    [[nodiscard]] QString installClass() const;
    [[nodiscard]] std::int64_t remintCount() const { return m_remintCount; }

    /// The process-wide identity, or null until the start-up code sets it (once). The libraries never read
    /// it: they take the object in their constructors.
    [[nodiscard]] static InstallIdentity *instance();
    static void setInstance(InstallIdentity *identity);

private:
    /// The class the launch asks for: the launch flag, else the environment.
    [[nodiscard]] std::optional<QString> launchClassSignal(std::optional<bool> syntheticLaunch) const;
    [[nodiscard]] std::optional<QString> environmentClass() const;
    void remint(const QString &installClass, const QString &oldId);
    void adopt(const QString &id, const QString &installClass);
    void persist();

    Preferences &m_preferences;
    EnvironmentReader m_environment;
    QString m_installId;
    QString m_installClass;
    std::int64_t m_remintCount = 0;
    bool m_loaded = false;
    LifeToken m_life;
};

/// What loading the install identity gave the start-up: the id and class to run with and, when the
/// load failed, why.
struct InstallIdentityBoot
{
    QString installId;
    QString installClass;
    std::optional<QString> error;
    QString stack;

    /// Awaits `identity.load()`; a failure (also the identity's destruction meanwhile) gives an
    /// unpersisted identity with the error.
    static QCoro::Task<InstallIdentityBoot> boot(InstallIdentity &identity);
    /// Hands a recorded failure to the fatal handler as a "zone_error"; nothing when the load worked.
    void reportFailure(bool presentToDebugTools = false) const;
};
