#pragma once

#include "kit/json.h"
#include "models/library/query_clip_row.h"
#include "services/engine_link/failure_copy.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/library/browse_surface.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class HostScope;
class OpenPlaylistController;
class PlaylistStore;
class QueryLibraryStore;
struct PlaylistEdit;

/// What the library list's row and bulk actions act through; every member may be null (the action
/// that needs it then does nothing).
struct LibraryRowActionStores
{
    HostScope *hostScope = nullptr;
    PlaylistStore *playlists = nullptr;
    QPointer<OpenPlaylistController> openController;
    /// The list's store: refreshed in place after a hide.
    QPointer<QueryLibraryStore> query;
    std::function<QCoro::Task<json::object>(QString clipId, bool hidden)> setClipHidden;
    std::function<void()> askClipCounts;
    ConnectedFlagSource connected;
    /// Shows the answer of an edit of the open playlist; empty: its sentence in a message bar.
    std::function<void(QWidget *context, const PlaylistEdit &edit)> showPlaylistEdit;
};


/// The sentence for a request that threw, from its cause and the verb phrase of what was tried.
[[nodiscard]] QString thrownFailureText(const std::exception_ptr &error, const QString &action, bool connected);

/// The controls at the end of a library row and the list's two bulk actions. Busy flags are kept by
/// clip id, so a row repainted (or scrolled away and back) still shows its action running.
class LibraryRowActions : public QObject
{
    Q_OBJECT
public:
    explicit LibraryRowActions(LibraryRowActionStores stores, QObject *parent = nullptr);

    /// The row's trailing controls; `context` is the widget the list lives in.
    [[nodiscard]] std::vector<BrowseRowAction> trailing(const QueryClipRow &row, QWidget *context);
    /// "add_to_playlist" and "hide".
    [[nodiscard]] std::vector<BrowseBulkAction> bulkActions();

    [[nodiscard]] bool busy(const QString &kind, const QString &clipId) const;

    QCoro::Task<> addToOpenPlaylist(QString clipId, QPointer<QWidget> context);
    QCoro::Task<> openPlaylistMenu(QString clipId, QPointer<QWidget> context, QPoint globalPos);
    QCoro::Task<> toggleMembership(QString clipId, QString name, bool member, QPointer<QWidget> context);
    QCoro::Task<> toggleHidden(QueryClipRow row, QPointer<QWidget> context);
    QCoro::Task<bool> bulkAddToPlaylist(QWidget *context, std::vector<QueryClipRow> rows);
    QCoro::Task<bool> bulkHide(QWidget *context, std::vector<QueryClipRow> rows);

signals:
    /// A row's busy flag changed: the visible rows repaint.
    void busyChanged();

private:
    /// After a hide: the message bar whose "Undo" shows the song again.
    void offerUndoHide(QueryClipRow row, QPointer<QWidget> context);
    void setBusy(const QString &kind, const QString &clipId, bool busy);
    void showEdit(QWidget *context, const PlaylistEdit &edit);
    [[nodiscard]] QStringList editablePlaylists() const;
    [[nodiscard]] QString storeCause() const;

    LibraryRowActionStores m_stores;
    QSet<QString> m_busy;
};
