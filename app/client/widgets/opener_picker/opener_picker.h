#pragma once

#include "models/library/browse_scope.h"
#include "models/library/query_sort.h"
#include "models/mix/saved_mix.h"
#include "state/library/query_library_store.h"
#include "widgets/mix_deck/deck_scope.h"
#include "widgets/roll/piano_roll.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class Clock;
class HostScope;
class LibraryFilterStore;
class MixStatusStore;
class MixStore;
class QLabel;
class QueryClipRow;

/// How the song browser shows itself when it is used to pick one song.
struct BrowsePickingOptions
{
    QString searchHint;
    std::vector<QuerySortAxis> sortAxes;
    QString emptyText;
    bool bulkActions = false;
    bool filterChips = false;
    bool hideHidden = true;
};

/// What the library's song browser is given when it is placed in a picking sheet.
struct BrowsePickRequest
{
    BrowseScope scope;
    QueryLibraryStore *query = nullptr;
    LibraryFilterStore *filter = nullptr;
    MixStore *mixStore = nullptr;
    BrowsePickingOptions options;
    /// Called with the tapped row.
    std::function<void(const QueryClipRow &row)> onPick;
};
/// Builds the song browser (the library screens own it).
using BrowseSurfaceFactory = std::function<QWidget *(const BrowsePickRequest &request, QWidget *parent)>;

/// What the opener picker needs of the app.
struct OpenerPickerEnv
{
    HostScope *hostScope = nullptr;
    Clock *clock = nullptr;
    /// Sends a "query_clips" body for the sheet's own query store.
    QueryLibraryStore::Send sendQuery;
    /// The mix store above the caller, or null (the sheet then makes an empty one).
    MixStore *mixStore = nullptr;
    /// Null: the sheet shows its empty text.
    BrowseSurfaceFactory browseSurface;
};

/// The picking form of the browser for an opening song.
[[nodiscard]] BrowsePickingOptions openerPickingOptions();

/// A sheet of the library in `scope` (0.92 of the window's height) with its own query and filter
/// stores, gone when it closes; the tapped song, or none.
QCoro::Task<std::optional<OpenerSeed>> showOpenerPickerSheet(QWidget *context, OpenerPickerEnv env, BrowseScope scope);

/// Builds the song panel header of the current opener (the song panel owns it); null: none shown.
using SongPanelHeaderFactory = std::function<QWidget *(const SongPanelHeaderRequest &request, QWidget *parent)>;

/// The roll's re-pick of the mix's opening song: the first section's alternatives, and "Search all
/// songs…" in the mix's source. The chosen song, or none.
QCoro::Task<std::optional<OpenerSeed>> showOpenerReselectSheet(QWidget *context, OpenerPickerEnv env,
                                                               OpenerReselectRequest request,
                                                               SongPanelHeaderFactory header = {});

/// A tappable option card: icon, one-line title and a subtitle.
class OpenerOption : public QPushButton
{
    Q_OBJECT
public:
    OpenerOption(const QString &key, const QString &icon, const QString &title, const QString &subtitle,
                 QWidget *parent = nullptr);
    [[nodiscard]] QString title() const { return m_title; }

private:
    QString m_title;
};

/// What a "Mix" button is made with (the mix launcher builds it).
struct MixButtonSpec
{
    QStringList playlists;
    QString label;
    QString caption;
    QString tooltip;
    bool prominent = false;
    std::optional<OpenerSeed> seed;
    QString key;
};

/// The mix launcher's calls the opener controls use; each may stay empty (the control then does
/// nothing at that step).
struct MixLaunchHooks
{
    std::function<QWidget *(const MixButtonSpec &spec, QWidget *parent)> makeMixButton;
    /// The rebuild-from-song sheet: true to rebuild, false or none not to.
    std::function<QCoro::Task<std::optional<bool>>(QWidget *context, bool hasTimeline, QString songLabel,
                                                   bool startsPlaying)>
        showRebuildFromSongSheet;
    std::function<QStringList(const std::optional<QStringList> &names, const QString &lane)> poolRestatementFor;
    /// Sends "rebuild_mix_with_seed" and shows its own outcome; true when it was accepted.
    std::function<QCoro::Task<bool>(QWidget *context, QStringList mainPool, OpenerSeed seed, QStringList vocalsPool)>
        sendRebuildMixWithSeed;
};

/// The mix launcher's real calls for the screens' shared objects.
[[nodiscard]] MixLaunchHooks mixLaunchHooksFor(const MixScreens &screens);
/// The opener picker's needs from the screens' shared objects; null without a link.
[[nodiscard]] std::optional<OpenerPickerEnv> openerPickerEnvFor(const MixScreens &screens);
/// The song panel header of the re-pick sheet, from the mix's clip directory and album art.
[[nodiscard]] SongPanelHeaderFactory songPanelHeaderFactoryFor(const MixScreens &screens);

/// "Mix my music" with the opening-song chip, for the whole library.
class StartWithMixControls : public QWidget
{
    Q_OBJECT
public:
    StartWithMixControls(OpenerPickerEnv env, MixLaunchHooks hooks, QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<OpenerSeed> &opener() const { return m_opener; }
    [[nodiscard]] QWidget *mixButton() const { return m_mixButton; }
    /// Opens the picker and keeps what it gives.
    QCoro::Task<> pick();
    void clearOpener();

private:
    void rebuild();

    OpenerPickerEnv m_env;
    MixLaunchHooks m_hooks;
    std::optional<OpenerSeed> m_opener;
    QWidget *m_buttonSlot = nullptr;
    QPointer<QWidget> m_mixButton;
    QPushButton *m_chip = nullptr;
    QPushButton *m_clear = nullptr;
};

/// "Start here" on a song: rebuilds the mix so that it opens with this song. Hidden for a guest.
class StartMixFromSongButton : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString clipId;
        QString label;
        /// The song's `is_mix_ready`; none: not known (not disabling).
        std::optional<bool> mixReady;
        MixStore *mixStore = nullptr;
        MixStatusStore *mixStatus = nullptr;
        MixLaunchHooks hooks;
    };
    explicit StartMixFromSongButton(Inputs inputs, QWidget *parent = nullptr);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QPushButton *button() const { return m_button; }
    QCoro::Task<> press();

private:
    void refresh();
    void setBusy(bool busy);

    Inputs m_inputs;
    QPushButton *m_button = nullptr;
    bool m_busy = false;
};
