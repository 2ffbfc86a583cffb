#pragma once

#include "state/library/query_library_store.h"
#include "widgets/library/drag_to_add.h"
#include "widgets/library/playlist_management.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class LibraryFilterStore;
class PlaylistStore;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

/// What the playlist region reads; the filter and the list's query store may be null.
struct PlaylistRegionStores
{
    PlaylistStore *playlists = nullptr;
    LibraryFilterStore *filter = nullptr;
    /// The store of the library list below, whose query a snapshot saves.
    QPointer<QueryLibraryStore> query;
    /// Sends a "query_clips" body; unset: the current filter cannot be read.
    QueryLibraryStore::Send sendQuery;
    std::function<bool()> expertMode;
    std::optional<double> textScale;
    MixButtonFactory mixButton;
    /// Unset: gestures are not recorded.
    std::function<void(const QString &gesture)> recordTutorialGesture = {};
    /// The mix source card in its one-line form; unset: none.
    std::function<QWidget *(QWidget *parent)> mixSourceCard = {};
};

/// The clip ids of every song the list's current query matches, in reply order; none when there
/// is no query or the read fails.
QCoro::Task<std::optional<QStringList>> currentFilterClipIds(QPointer<QueryLibraryStore> query,
                                                             QueryLibraryStore::Send send);

/// The playlist side of the library page with no playlist open: the group header, the lens
/// banner, the management bar and "Your playlists".
class PlaylistRegion : public QWidget
{
    Q_OBJECT
public:
    PlaylistRegion(PlaylistRegionStores stores, std::function<void(QString)> onOpenPlaylist,
                   QWidget *parent = nullptr);

    QCoro::Task<> toggleLens(QString name);
    /// Adds a song dropped on a playlist's row to that playlist and reports the edit.
    QCoro::Task<> dropOnRailRow(QString name, ClipDragData dragged);

private:
    struct Row
    {
        QPointer<QPushButton> open;
        QPointer<QToolButton> lens;
    };

    void refreshRail();
    void rebuildRows();
    void refreshRowTexts();
    void refreshLenses();
    void refreshBanner();
    void scheduleLoad();
    [[nodiscard]] double textScale() const;

    PlaylistRegionStores m_stores;
    std::function<void(QString)> m_onOpenPlaylist;
    QStringList m_names;
    std::map<QString, Row> m_rows;
    std::map<QString, bool> m_lensBusy;
    std::map<QString, std::int64_t> m_builtCounts;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QWidget *m_rail = nullptr;
    QVBoxLayout *m_railColumn = nullptr;
    bool m_loadScheduled = false;
};
