#pragma once

#include "state/host_scope.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class PlaylistStore;

/// The answer to one edit of the open playlist: whether the host took it, the sentence to show and,
/// for most edits, the reverse edit.
struct PlaylistEdit
{
    using Undo = std::function<QCoro::Task<PlaylistEdit>()>;

    bool ok = false;
    /// Nothing was sent because nothing would change.
    bool unchanged = false;
    QString message;
    Undo undo;
    /// The host changed since the playlist was opened; nothing is shown.
    bool hostChanged = false;

    [[nodiscard]] static PlaylistEdit hostChangedEdit() { return {false, true, {}, {}, true}; }
};

/// The playlist the library page has open: its name, its songs in order and the seeds of its
/// best-match sort. Every edit goes through the playlist store's edits and keeps the member list in
/// step with what the host accepted. Clip ids are compared without regard to letter case.
class OpenPlaylistController : public QObject
{
    Q_OBJECT
public:
    OpenPlaylistController(const QStringList &clipIds, const QString &name, PlaylistStore &store,
                           QObject *parent = nullptr);

    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] QStringList members() const { return m_members; }
    [[nodiscard]] QStringList rankSeeds() const { return m_rankSeeds; }
    [[nodiscard]] bool contains(const QString &clipId) const;
    [[nodiscard]] bool isMutable() const;

    QCoro::Task<PlaylistEdit> add(QString clipId);
    /// Added at the end, then moved before `before` (at the end when it is none or not a member).
    QCoro::Task<PlaylistEdit> insertBefore(QString clipId, std::optional<QString> before);
    QCoro::Task<PlaylistEdit> addMany(QStringList clipIds);
    QCoro::Task<PlaylistEdit> remove(QString clipId);
    QCoro::Task<PlaylistEdit> moveBefore(QString clipId, std::optional<QString> before);
    QCoro::Task<PlaylistEdit> rename(QString newName);
    /// Answers whether the host deleted it (false after a host change).
    QCoro::Task<bool> deletePlaylist();
    /// The host already filled the playlist by theme; only the list and the undo are taken here.
    PlaylistEdit adoptFilled(const QStringList &clipIds, const QString &message);

    void recaptureRankSeeds();
    void dispose() { m_disposed = true; }

signals:
    void changed();

private:
    enum class Failed { AddOne, AddMany, Remove, Reorder, Restore, RestoreOrder };

    [[nodiscard]] PlaylistEdit failure(Failed action) const;
    [[nodiscard]] QString cause() const;
    void commit();
    void notify();
    QCoro::Task<PlaylistEdit> restoreMembers(QStringList list, QString message);
    QCoro::Task<PlaylistEdit> restoreOrder(QStringList order);
    QCoro::Task<PlaylistEdit> renameBack(QString from, QString to);
    /// The reverse edit, run only while this controller still exists.
    template<typename Call>
    PlaylistEdit::Undo undoBy(Call call);

    PlaylistStore &m_store;
    HostTicket m_ticket;
    QString m_name;
    QStringList m_members;
    QStringList m_rankSeeds;
    bool m_disposed = false;
};
