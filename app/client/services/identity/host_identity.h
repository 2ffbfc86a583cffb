#pragma once

#include "kit/clock.h"
#include "kit/install_ids.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class Preferences;

/// Remembers, per host address, the install id the engine there last stated (at most 8 hosts,
/// trusted for 14 days, kept in the preferences), and where the engine link points now. Written on
/// the UI thread; `hostIdFor` may be read from any thread (the log stamps every record with it).
class HostIdentity
{
public:
    static constexpr int kMaxHosts = 8;
    static constexpr std::chrono::microseconds kTrustWindow{1'209'600'000'000};
    static inline const QString kPreferenceKey = QStringLiteral("tavolune_host_install_ids");
    static inline const QString kIndeterminate = kHostIdIndeterminate;
    static inline const QString kUnavailable = QStringLiteral("host-id-unavailable");

    struct LearnedHost
    {
        QString id;
        WallTime at;
        bool operator==(const LearnedHost &) const = default;
    };

    HostIdentity(Preferences &preferences, Clock &clock);

    /// Reads the remembered hosts; bad stored data is skipped entry by entry.
    void load();

    void learn(const QString &address, const std::optional<QString> &id);
    [[nodiscard]] std::optional<QString> lastLearnedIdFor(const QString &address) const;
    void noteAttemptFailed(const QString &address);
    void pointAt(const QString &address);
    void clearTarget();
    void noteJoining(const QString &address, const std::optional<QString> &id);
    /// The host id a log record or session header carries.
    [[nodiscard]] QString hostIdFor(const QString &installClass, const QString &installId) const;

    [[nodiscard]] bool targetIsThisDevice() const;
    void setTargetIsThisDevice(bool thisDevice);
    [[nodiscard]] std::optional<QString> target() const;
    /// The remembered addresses, learned longest ago first.
    [[nodiscard]] QStringList rememberedAddresses() const;

    [[nodiscard]] static QString normalize(const QString &address);
    [[nodiscard]] static bool isUsableHostId(const QString &id);
    /// The host id for logs when no host is known: steps that need no memory.
    [[nodiscard]] static QString fallbackHostIdFor(const QString &installClass, const QString &installId,
                                                   bool targetIsThisDevice);

    /// The process-wide memory, or null until the start-up code sets it (once). The libraries never read
    /// it: they take the object in their constructors.
    [[nodiscard]] static HostIdentity *instance();
    static void setInstance(HostIdentity *identity);

private:
    using Entry = std::pair<QString, LearnedHost>;

    [[nodiscard]] const LearnedHost *find(const QString &normalized) const;
    [[nodiscard]] bool withinTrust(const LearnedHost &host) const;
    void evictToBound();
    void persist();
    void adoptEncoded(const QString &encoded);

    Preferences &m_preferences;
    Clock &m_clock;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_learned;
    std::set<QString> m_failed;
    std::set<QString> m_reportedAnswers;
    std::optional<QString> m_target;
    bool m_targetIsThisDevice = false;
    std::optional<std::pair<QString, QString>> m_joinTarget;
};
