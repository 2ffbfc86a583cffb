#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

class Preferences;

inline const QString kInstallClassReal = QStringLiteral("real");
inline const QString kInstallClassSynthetic = QStringLiteral("synthetic");
inline const QString kInstallClassUnpersisted = QStringLiteral("unpersisted");

/// A random version-4 UUID in canonical lower-case text, from the system's secure random source.
[[nodiscard]] QString mintUuidV4Text();

/// "a" for "real", "b" for "synthetic"; any other class throws std::invalid_argument.
[[nodiscard]] QString installClassChar(const QString &installClass);
/// The class character followed by "0000000-0000-0000-0000-000000000000"; throws like installClassChar.
[[nodiscard]] QString installSentinelAccountId(const QString &installClass);
[[nodiscard]] QString mintTypedInstallId(const QString &installClass);
[[nodiscard]] QString mintUnpersistedInstallId();
[[nodiscard]] bool isCanonicalUuidText(const QString &text);
[[nodiscard]] bool isTypedInstallId(const QString &id);
[[nodiscard]] bool isSentinelInstallId(const QString &id);
[[nodiscard]] bool isMintableInstallId(const QString &id);
[[nodiscard]] std::optional<QString> installIdClass(const QString &id);

/// The launch flag `synthetic_install` of the launch channel: true, false or none. Throws only when
/// the channel fails in an unexpected way.
[[nodiscard]] QCoro::Task<std::optional<bool>> readLaunchSyntheticInstall();

/// The identity of this install, kept in the preferences. Loaded once at start-up, UI thread only.
class InstallIdentity {
public:
    /// Reads one environment variable; none when it is unset.
    using EnvironmentReader = std::function<std::optional<QString>(const QString &name)>;

    /// `environment` defaults to the process environment.
    explicit InstallIdentity(Preferences &preferences, EnvironmentReader environment = {});

    /// Loads or mints the identity. Throws when the preference store cannot keep it or the launch
    /// channel fails unexpectedly; the identity then stays unloaded.
    QCoro::Task<> load();

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    /// Throw std::logic_error until load() completed.
    [[nodiscard]] QString installId() const;
    [[nodiscard]] QString installClass() const;
    [[nodiscard]] std::int64_t remintCount() const { return m_remintCount; }

    /// The process-wide identity the start-up code made, or null before that.
    [[nodiscard]] static InstallIdentity *instance();
    static void setInstance(InstallIdentity *identity);

private:
    [[nodiscard]] QCoro::Task<std::optional<QString>> launchClassSignal() const;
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
};

/// What loading the install identity gave the start-up: the id and class to run with and, when the
/// load failed, why.
struct InstallIdentityBoot {
    QString installId;
    QString installClass;
    std::optional<QString> error;
    QString stack;

    /// Awaits `identity.load()`; a failure gives an unpersisted identity with the error.
    static QCoro::Task<InstallIdentityBoot> boot(InstallIdentity &identity);
    /// Hands a recorded failure to the fatal handler as a "zone_error"; nothing when the load worked.
    void reportFailure(bool presentToDebugTools = false) const;
};
