#pragma once

#include "state/library/open_playlist_controller.h"
#include "kit/json.h"
#include "models/library/theme_fill.h"
#include "state/library/query_library_store.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/drag_to_add.h"
#include "widgets/library/playlist_management.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LibraryFilterStore;
class PlaylistStore;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class ScrollOffsets;

/// Reports a playlist edit: its message for 3 s, or 6 s with "Undo" when it has an undo; after
/// "Undo" the undo's own message for 2 s. Silent after a host change or without a message host.
void showPlaylistEdit(QWidget *context, PlaylistEdit edit, std::function<QCoro::Task<>()> onUndone = {});

/// What the panel reads besides its controller.
struct OpenPlaylistPanelStores
{
    PlaylistStore *playlists = nullptr;
    Clock *clock = nullptr;
    MixStore *mixStore = nullptr;
    ProcessingPostureStore *posture = nullptr;
    LibraryFilesStore *files = nullptr;
    std::optional<double> textScale;
    /// The panel's own query store.
    std::function<std::unique_ptr<QueryLibraryStore>()> makeQueryStore;
    MixButtonFactory mixButton;
    /// Unset: gestures are not recorded.
    std::function<void(const QString &gesture)> recordTutorialGesture = {};
    /// Sends "add_themed_clips_to_user_playlist" (name, theme, mode, count); unset: no theme fill.
    std::function<QCoro::Task<json::object>(QString name, QString theme, QString mode, int count)> addThemedClips = {};
    /// Whether the link is up, for the wording of a thrown request.
    std::function<bool()> connected = {};
    /// Where the song list keeps its scroll offset; null: it starts at the top.
    ScrollOffsets *scrollOffsets = nullptr;
};

/// One open playlist: its header, actions and songs, searched and sorted on their own.
class OpenPlaylistPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kMessageDuration{4000};
    static constexpr double kShortHeight = 315;

    OpenPlaylistPanel(OpenPlaylistPanelStores stores, OpenPlaylistController &controller, std::function<void()> onBack,
                      std::function<void(const QueryClipRow &)> onOpenSong, QWidget *parent = nullptr);
    ~OpenPlaylistPanel() override;

    /// Only the header shows while collapsed; `onShowSongs` (may be empty) expands it again.
    void setCollapsed(bool collapsed, std::function<void()> onShowSongs);

    [[nodiscard]] QueryLibraryStore *store() const { return m_store.get(); }
    [[nodiscard]] LibraryFilterStore *filters() const { return m_filters.get(); }
    [[nodiscard]] BrowseSurface *surface() const { return m_surface; }
    [[nodiscard]] bool manualOrder() const;

    [[nodiscard]] PlaylistDropTarget *dropTarget() const { return m_dropTarget; }

    QCoro::Task<> removeTrack(QString clipId);
    /// Asks for a theme and has the host add matching songs; one at a time.
    QCoro::Task<> addByTheme();
    [[nodiscard]] bool themeFillBusy() const { return m_themeFillBusy; }
    /// A song dropped on the panel goes to the end; one dropped on a row goes before the row at `slot`.
    QCoro::Task<> appendDropped(ClipDragData dragged);
    QCoro::Task<> insertDropped(ClipDragData dragged, int slot);
    /// The row at `from` now stands at `to`.
    void onReorder(int from, int to);
    QCoro::Task<> rename();
    QCoro::Task<> deletePlaylist();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void buildHeader(QVBoxLayout *column);
    void boundHeader();
    void showOverflowMenu(QWidget *anchor);
    void onControllerChanged();
    void report(const PlaylistEdit &edit);
    QCoro::Task<> run(QCoro::Task<PlaylistEdit> edit);
    QCoro::Task<> reorder(QString clipId, std::optional<QString> anchor);
    [[nodiscard]] BrowseRowWrapper rowWrapper();
    void refreshThemeButton();
    void endThemeFill();
    QCoro::Task<> runThemeFill(ThemeFillRequest request);
    [[nodiscard]] bool isShort() const;
    [[nodiscard]] bool editable() const;
    [[nodiscard]] double textScale() const;

    OpenPlaylistPanelStores m_stores;
    QPointer<OpenPlaylistController> m_controller;
    std::function<void()> m_onBack;
    std::function<void(const QueryClipRow &)> m_onOpenSong;
    std::function<void()> m_onShowSongs;
    std::unique_ptr<LibraryFilterStore> m_filters;
    std::unique_ptr<QueryLibraryStore> m_store;
    QSet<QString> m_knownMembers;
    QString m_builtName;
    bool m_collapsed = false;
    bool m_findOpen = false;
    std::optional<bool> m_builtShort;
    std::optional<bool> m_builtManual;
    QWidget *m_content = nullptr;
    QPointer<BrowseSurface> m_surface;
    /// Above text scale 1: the scrolling box the header sits in (bound to half the height when open).
    QPointer<QScrollArea> m_headerBox;
    PlaylistDropTarget *m_dropTarget = nullptr;
    bool m_themeFillBusy = false;
    bool m_themeFillRunning = false;
    QPointer<QAbstractButton> m_themeButton;
    QWidget *m_dropHighlight = nullptr;
};
