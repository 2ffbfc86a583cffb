#pragma once

#include <QObject>
#include <QString>

class MixStore;
class Preferences;

/// The live view builds its Live Mix page in follow-only mode in this build.
inline constexpr bool liveMixFollowOnlyEnabled = true;

/// One on/off choice of the user, kept under its own preference key and read live by the screens.
/// A change made in this run wins over a load that finishes later.
class PreferenceFlag : public QObject
{
    Q_OBJECT
public:
    PreferenceFlag(Preferences &preferences, QString key, bool defaultValue, QObject *parent = nullptr);

    [[nodiscard]] bool value() const { return m_value; }
    [[nodiscard]] bool touched() const { return m_touched; }
    [[nodiscard]] const QString &key() const { return m_key; }

    /// Reads the stored value on a queued call (so a change made first wins); `loaded` follows. A
    /// missing or non-boolean value leaves the default.
    void load();

signals:
    void changed();
    void loaded();

protected:
    /// Marks the flag touched, takes `value` (notifying on a change) and writes it.
    void setAndStore(bool value);

private:
    void applyLoaded();

    Preferences &m_preferences;
    QString m_key;
    bool m_value;
    bool m_touched = false;
};

/// Expert mode: the live view shows the upcoming sections and more controls.
class ExpertModePreference : public PreferenceFlag
{
    Q_OBJECT
public:
    explicit ExpertModePreference(Preferences &preferences, QObject *parent = nullptr);
    /// Listeners see the change before the value is written.
    void setEnabled(bool enabled) { setAndStore(enabled); }
    static inline const QString kKey = QStringLiteral("tavolune_expert_mode");
};

/// Whether the Live Mix tab may hold a phone in landscape.
class LiveMixOrientationPreference : public PreferenceFlag
{
    Q_OBJECT
public:
    explicit LiveMixOrientationPreference(Preferences &preferences, QObject *parent = nullptr);
    static inline const QString kKey = QStringLiteral("tavolune_live_mix_landscape");
};

/// Whether the live view may detach from following the playhead.
class FollowDetachPreference : public PreferenceFlag
{
    Q_OBJECT
public:
    explicit FollowDetachPreference(Preferences &preferences, QObject *parent = nullptr);
    static inline const QString kKey = QStringLiteral("tavolune_follow_detach_enabled");
};

/// Expert mode applies: never for a guest connection; otherwise the preference, off without one.
[[nodiscard]] bool expertModeOf(const MixStore *mixStore, const ExpertModePreference *preference);
