#pragma once

#include "models/mix/saved_mix.h"
#include "state/mix/mix_launch.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QObject>
#include <QPushButton>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

/// The shell's offer to every mix starter below it: select a tab by its label.
class MixLauncher : public QObject
{
    Q_OBJECT
public:
    using SelectTab = std::function<void(const QString &label)>;
    explicit MixLauncher(SelectTab selectTab, QObject *parent = nullptr);

    void selectTab(const QString &label) const;
    /// The launcher of the nearest ancestor of `context` that owns one, or null.
    [[nodiscard]] static MixLauncher *maybeOf(const QWidget *context);

private:
    SelectTab m_selectTab;
};

/// The sheets of a start, each answering none when dismissed or when `context` has no overlay.
QCoro::Task<std::optional<bool>> showThinVocalsSheet(QWidget *context, QString playlistName);
QCoro::Task<std::optional<MixWhileLive>> showNowOrBlendSheet(QWidget *context, QString mixName, bool playing,
                                                             QString label);
QCoro::Task<std::optional<bool>> showRebuildFromSongSheet(QWidget *context, bool hasTimeline, QString songLabel,
                                                          bool startsPlaying = false);

/// What a start is made from.
struct MixSelection
{
    QString label;
    std::optional<std::int64_t> songCount;
    std::optional<OpenerSeed> seed;
    QStringList mainPlaylists;
    std::optional<QStringList> vocalPlaylists;
};

/// The one road from a selection to a playing mix: the thin-vocals check, the open-mix choice, the
/// lane writes, the request, its notice, the Live Mix tab and Play once built. Engine failures end
/// in notices; nothing escapes but a fault of the flow itself.
QCoro::Task<> startMixFromSelection(QWidget *context, MixScreens screens, MixSelection selection);

/// Rebuilds the mix to open with `seed`, without touching the lanes, the tab or Play; true when the
/// engine answered "success".
QCoro::Task<bool> sendRebuildMixWithSeed(QWidget *context, MixScreens screens, QStringList mainPlaylists,
                                         OpenerSeed seed, QStringList vocalPlaylists);

/// How a mix button looks and what it starts; none of it changes after construction.
struct MixButtonConfig
{
    QStringList playlists;
    QString label;
    QString caption;
    std::optional<QString> tooltip;
    std::optional<std::int64_t> songCount;
    bool prominent = false;
    std::optional<OpenerSeed> seed;
    bool outlined = false;
    std::optional<QStringList> vocalPlaylists;
};

/// Starts a mix from its selection; disabled for an empty selection and while its start runs.
class MixButton : public QPushButton
{
    Q_OBJECT
public:
    MixButton(MixScreens screens, MixButtonConfig config, QWidget *parent = nullptr);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const MixButtonConfig &config() const { return m_config; }
    /// Takes another selection, count and texts in place; its look (`prominent`, `outlined`) stays
    /// as made. A start already running goes on with the selection it began with.
    void setConfig(MixButtonConfig config);

private:
    void press();
    void refresh();
    static QCoro::Task<> run(QPointer<MixButton> self, MixScreens screens, MixSelection selection);

    MixScreens m_screens;
    MixButtonConfig m_config;
    bool m_busy = false;
};
