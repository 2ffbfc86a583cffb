#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class PlaylistStore;

/// A lane's value text: "Everything", one playlist's display name or "{n} playlists", then the song
/// count when it is known.
[[nodiscard]] QString mixSourceSlotValue(const QStringList &names, std::optional<std::int64_t> songCount,
                                         const std::function<QString(const QString &)> &nameOf);

/// What the mix source card shows, read from the playlist store.
struct MixSourceCardValues
{
    QString mainValue;
    QString vocalsValue;
    bool mainRebuilding = false;
    bool vocalsRebuilding = false;
    /// False: one slot speaks for both lanes.
    bool showVocals = false;
    bool operator==(const MixSourceCardValues &) const = default;
};
[[nodiscard]] MixSourceCardValues mixSourceCardValues(const PlaylistStore &store, bool expertMode);

/// The sentence after a lane write that answered false: "Checking with the host…" while the host
/// may still apply it, else the failure with its cause (an empty cause stays its own; only none
/// reads "Try again.").
struct MixSourceApplyNotice
{
    QString text;
    QString key;
};
[[nodiscard]] MixSourceApplyNotice mixSourceApplyNotice(bool outcomeUnknown, const std::optional<QString> &failure);

/// The source picker's choice while its sheet is open; nothing is written before "Use this".
class MixSourcePick
{
public:
    MixSourcePick(bool followsMain, const QStringList &current)
        : m_sameAsMain(followsMain)
        , m_selected(followsMain ? QStringList() : current)
    {}

    [[nodiscard]] bool sameAsMain() const { return m_sameAsMain; }
    [[nodiscard]] const QStringList &selected() const { return m_selected; }
    [[nodiscard]] bool everything() const { return !m_sameAsMain && m_selected.isEmpty(); }
    [[nodiscard]] bool ticked(const QString &name) const { return m_selected.contains(name); }

    void chooseSameAsMain()
    {
        m_sameAsMain = true;
        m_selected.clear();
    }
    void chooseEverything()
    {
        m_sameAsMain = false;
        m_selected.clear();
    }
    /// Names stay in the order they were ticked.
    void toggle(const QString &name)
    {
        m_sameAsMain = false;
        if (!m_selected.removeOne(name))
            m_selected.append(name);
    }

private:
    bool m_sameAsMain = false;
    QStringList m_selected;
};
