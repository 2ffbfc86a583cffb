#pragma once

#include "models/library/query_clip_row.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "widgets/library/browse_surface.h"
#include "widgets/library/playlist_management.h"
#include "widgets/library/library_row_actions.h"
class ArtThumbnailCache;
class Clock;
class HostArrivalReload;
class HostScope;
class LibraryFilesStore;
class LibraryFilterStore;
class LibraryStore;
class MixStore;
class OpenPlaylistPanel;
#include "state/library/open_playlist_controller.h"
class PlaylistStore;
class ProcessingPostureStore;
class ScrollOffsets;
class TranscribeStore;
class WebSocketService;
class QBoxLayout;
#include "state/library/query_library_store.h"

/// Shows the details of a song: a drawer beside the lists in the wide layout, a sheet otherwise.
class ClipDetailPresenter
{
public:
    virtual ~ClipDetailPresenter() = default;
    [[nodiscard]] virtual QWidget *makeDrawer(QWidget *parent) = 0;
    /// What the drawer shows now: the selected row (none: nothing selected) and the open store.
    virtual void showInDrawer(QWidget *drawer, const std::optional<QueryClipRow> &row, QueryLibraryStore *openStore) = 0;
    virtual void openSheet(QWidget *context, const QueryClipRow &row) = 0;
};

/// Until the song detail exists: an empty drawer 320 wide and no sheet.
class EmptyClipDetailPresenter : public ClipDetailPresenter
{
public:
    [[nodiscard]] QWidget *makeDrawer(QWidget *parent) override;
    void showInDrawer(QWidget *, const std::optional<QueryClipRow> &, QueryLibraryStore *) override {}
    void openSheet(QWidget *, const QueryClipRow &) override {}
};

/// What the library page reads; every store may be null except the host scope and the clock (a
/// missing one skips the step that needs it).
struct LibraryPageStores
{
    HostScope *hostScope = nullptr;
    Clock *clock = nullptr;
    MixStore *mixStore = nullptr;
    LibraryFilterStore *filter = nullptr;
    QueryLibraryStore *query = nullptr;
    PlaylistStore *playlists = nullptr;
    LibraryStore *library = nullptr;
    LibraryFilesStore *files = nullptr;
    ProcessingPostureStore *posture = nullptr;
    /// Sends the row actions' own requests ("set_clip_hidden", fresh clip counts); null: they do nothing.
    QPointer<WebSocketService> link;
    /// Lyrics retries of the list; null: no retry bar.
    TranscribeStore *transcribe = nullptr;
    /// A private query store for the song list while a playlist is open.
    std::function<std::unique_ptr<QueryLibraryStore>()> makeQueryStore;
    /// Null: the empty drawer.
    std::shared_ptr<ClipDetailPresenter> detail;
    /// "See what can play"; empty: the button does nothing.
    std::function<void(QWidget *context)> showEligiblePool;
    /// None: the platform's.
    std::optional<double> textScale;
    /// Sends a "query_clips" body for "Save filter as view"; unset: the filter cannot be read.
    QueryLibraryStore::Send sendQuery;
    /// Unset: not expert.
    std::function<bool()> expertMode;
    /// Unset: no mix buttons.
    MixButtonFactory mixButton;
    /// "Mix my music" with the opening-song chip, over the whole library while no playlist is open;
    /// unset or null: none.
    std::function<QWidget *(QWidget *parent)> startControls;
    /// Unset: gestures are not recorded.
    std::function<void(const QString &gesture)> recordTutorialGesture = {};
    /// The library list's row 0 for the moments "clip-detail-tap" and "drag-to-add" (rectangle in
    /// `viewport`; none while there is no row 0). Unset: no anchors.
    std::function<void(const QString &momentId, QWidget *viewport, std::optional<QRect> rect)> tutorialAnchor;
    /// Where the song lists keep their scroll offsets; it outlives the page (a tab switch rebuilds
    /// the page). Null: the lists start at the top.
    std::shared_ptr<ScrollOffsets> scrollOffsets;
    /// The mix source card (one line, at most 560 wide) whose details action runs `onDetails`; unset: none.
    std::function<QWidget *(QWidget *parent, std::function<void()> onDetails)> mixSourceCard;
};

/// The Library tab: playlists and songs, side by side or stacked, and the song detail.
class LibraryCurationPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kMessageDuration{4000};

    explicit LibraryCurationPage(LibraryPageStores stores, QWidget *parent = nullptr);
    ~LibraryCurationPage() override;

    QCoro::Task<> openPlaylist(QString name);
    void closePlaylist();
    /// A host answered for the first time since the last host change.
    void loadForHost();

    [[nodiscard]] OpenPlaylistController *openController() const { return m_openController; }
    [[nodiscard]] QueryLibraryStore *openStore() const { return m_openStore; }
    [[nodiscard]] BrowseSurface *librarySurface() const { return m_surface; }
    /// The library side's strip while the open playlist has the room; null otherwise.
    [[nodiscard]] QWidget *collapsedStrip() const;
    [[nodiscard]] const std::optional<QueryClipRow> &selectedRow() const { return m_selectedRow; }
    [[nodiscard]] bool wide() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void buildLibraryRegion();
    void layoutRegions();
    void showCollapsedLibrary(bool collapsed);
    void onRowTapped(const QueryClipRow &row);
    /// Takes the song out of the drawer (it then shows none); false when it showed none.
    bool closeDrawerSong();
    void onFilterChanged();
    [[nodiscard]] LibraryRowActionStores rowActionStores(QueryLibraryStore *listStore) const;
    [[nodiscard]] bool isHost() const;
    [[nodiscard]] double textScale() const;

    LibraryPageStores m_stores;
    bool m_builtForHost = false;
    bool m_opening = false;
    std::optional<QueryClipRow> m_selectedRow;
    QPointer<OpenPlaylistController> m_openController;
    QPointer<QueryLibraryStore> m_openStore;
    std::optional<bool> m_libraryExpanded;
    std::optional<QString> m_sortBeforeOpen;
    std::optional<QString> m_lastSortName;

    QWidget *m_content = nullptr;
    QWidget *m_center = nullptr;
    QWidget *m_regions = nullptr;
    QBoxLayout *m_regionsLayout = nullptr;
    QWidget *m_playlistRegion = nullptr;
    QWidget *m_regionDivider = nullptr;
    QWidget *m_libraryRegion = nullptr;
    QPointer<BrowseSurface> m_surface;
    QPointer<OpenPlaylistPanel> m_panel;
    QPointer<QWidget> m_regionHeader;
    QPointer<QWidget> m_collapsedStrip;
    QPointer<ArtThumbnailCache> m_art;
    QWidget *m_drawerDivider = nullptr;
    QWidget *m_drawer = nullptr;
    HostArrivalReload *m_reload = nullptr;
};
