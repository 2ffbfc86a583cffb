/*
 * Runs edits on one open playlist against the host and keeps a local member list in line with what
 * was accepted. An edit checks the host ticket, turns away a change that would do nothing, awaits
 * a PlaylistStore action, then checks controller and ticket again before it touches its state.
 * Accepted changes of songs or name go through commit(). Undo closures hold the earlier state and
 * call back into the edit methods, so they pass the same checks.
 */
#include "state/library/open_playlist_controller.h"

#include "generated/product_copy.h"
#include "state/library/playlist_store.h"

#include <QPointer>

namespace {

// Both sides are lowered, so "AB1" and "ab1" are one clip. Membership, position and removal share
// this rule; a plain == in one of them would let a clip be found but not removed.
bool sameClip(const QString &a, const QString &b)
{
    return a.toLower() == b.toLower();
}

qsizetype indexOfClip(const QStringList &list, const QString &clipId)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (sameClip(list[i], clipId))
            return i;
    return -1;
}

// The braces follow PlaylistEdit's field order. Without an undo the function stays empty, so test
// it before calling: invoking an empty std::function throws.
PlaylistEdit done(QString message, PlaylistEdit::Undo undo = {})
{
    return {true, false, std::move(message), std::move(undo), false};
}

PlaylistEdit unchangedEdit(QString message)
{
    return {false, true, std::move(message), {}, false};
}

} // namespace

// The ticket is taken here, which ties the later edits to the host of this moment. The store is
// held by reference and must outlive this object.
OpenPlaylistController::OpenPlaylistController(const QStringList &clipIds, const QString &name, PlaylistStore &store,
                                               QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_ticket(store.hostScope().ticket())
    , m_name(name)
    , m_members(clipIds)
    , m_rankSeeds(clipIds)
{}

bool OpenPlaylistController::contains(const QString &clipId) const
{
    return indexOfClip(m_members, clipId) >= 0;
}

bool OpenPlaylistController::isMutable() const
{
    return m_store.isMutable(m_name);
}

// Edits leave the seeds alone, so the best-match sort keeps its basis until this call copies the
// current list.
void OpenPlaylistController::recaptureRankSeeds()
{
    m_rankSeeds = m_members;
    notify();
}

// After dispose() an edit still in flight can finish and update the list, but no signal goes out.
void OpenPlaylistController::notify()
{
    if (!m_disposed)
        emit changed();
}

// Call once m_members or m_name holds the accepted state, since changed() makes listeners read
// them. The store's cached members still show the state before the edit, and its member edits do
// not refresh the counts themselves.
void OpenPlaylistController::commit()
{
    m_store.invalidateMembers(m_name);
    m_store.requestClipCounts();
    notify();
}

// Reads the store's shared last error, which the next edit or load clears, so call it right after
// the failed action.
QString OpenPlaylistController::cause() const
{
    const std::optional<QString> &error = m_store.lastError();
    return error && !error->isEmpty() ? *error : QStringLiteral("Try again.");
}

PlaylistEdit OpenPlaylistController::failure(Failed action) const
{
    QString message;
    switch (action) {
    case Failed::AddOne:
        message = ProductCopy::playlistManagementAddOneFailed(cause(), m_name);
        break;
    case Failed::AddMany:
        message = ProductCopy::playlistManagementAddManyFailed(cause(), m_name);
        break;
    case Failed::Remove:
        message = ProductCopy::playlistManagementRemoveFailed(cause(), m_name);
        break;
    case Failed::Reorder:
        message = ProductCopy::playlistManagementReorderFailed(cause(), m_name);
        break;
    case Failed::Restore:
        message = ProductCopy::playlistManagementRestoreFailed(cause(), m_name);
        break;
    case Failed::RestoreOrder:
        message = ProductCopy::playlistManagementRestoreOrderFailed(cause(), m_name);
        break;
    }
    return {false, false, message, {}, false};
}

// The returned closure may outlive this controller. The QPointer turns null on destruction, and
// `call` receives the live object instead of a captured this.
template<typename Call>
PlaylistEdit::Undo OpenPlaylistController::undoBy(Call call)
{
    return [self = QPointer<OpenPlaylistController>(this), call = std::move(call)]() -> QCoro::Task<PlaylistEdit> {
        // A controller that is gone has no list left to put back.
        if (!self)
            co_return PlaylistEdit::hostChangedEdit();
        co_return co_await call(*self);
    };
}

// Ids come in by value because the coroutine frame must own them across the co_await; a reference
// could dangle by the time the host answers.
QCoro::Task<PlaylistEdit> OpenPlaylistController::add(QString clipId)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (contains(clipId))
        co_return unchangedEdit(ProductCopy::playlistManagementAlreadyIn(m_name));
    QPointer<OpenPlaylistController> self(this);
    const bool ok = co_await m_store.addClipToPlaylist(m_name, clipId);
    // self is tested first: m_ticket is a member and may be read only while the controller exists.
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return failure(Failed::AddOne);
    m_members.append(clipId);
    commit();
    co_return done(ProductCopy::libraryCurationPlaylistAdded(m_name),
                   undoBy([clipId](OpenPlaylistController &c) { return c.remove(clipId); }));
}

// Takes two host calls, since the add action carries no position. For [A, B, C] and X before B,
// position is 1, the order sent is [A, X, B, C] and the message names place 2.
QCoro::Task<PlaylistEdit> OpenPlaylistController::insertBefore(QString clipId, std::optional<QString> before)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (contains(clipId))
        co_return unchangedEdit(ProductCopy::playlistManagementAlreadyIn(m_name));
    const QStringList previous = m_members;
    QPointer<OpenPlaylistController> self(this);
    const bool added = co_await m_store.addClipToPlaylist(m_name, clipId);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!added)
        co_return failure(Failed::AddOne);
    // The song is on the host from here on, at the end. Recording that before the reorder keeps
    // the list right if the second call is refused.
    m_members = previous;
    m_members.append(clipId);
    const auto undo = undoBy([clipId](OpenPlaylistController &c) { return c.remove(clipId); });
    const qsizetype position = before ? indexOfClip(previous, *before) : -1;
    if (position < 0) {
        commit();
        co_return done(ProductCopy::libraryCurationPlaylistAdded(m_name), undo);
    }
    QStringList order = previous.mid(0, position);
    order.append(clipId);
    order.append(previous.mid(position));
    const bool moved = co_await m_store.reorderPlaylist(m_name, order);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    // A refused move still leaves the song added, so the answer is a success with its undo and a
    // message that gives the cause.
    if (!moved) {
        commit();
        co_return done(ProductCopy::playlistManagementAddedToEnd(cause(), m_name), undo);
    }
    m_members = order;
    commit();
    co_return done(ProductCopy::playlistManagementAddedAt(m_name, QString::number(position + 1)), undo);
}

// Sends one add per song and stops at the first refusal. contains() sees the songs appended
// earlier in the loop, so a clip listed twice is sent once and then counted as skipped.
QCoro::Task<PlaylistEdit> OpenPlaylistController::addMany(QStringList clipIds)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    const QStringList previous = m_members;
    int added = 0;
    int skipped = 0;
    QPointer<OpenPlaylistController> self(this);
    for (const QString &clipId : clipIds) {
        if (contains(clipId)) {
            ++skipped;
            continue;
        }
        const bool ok = co_await m_store.addClipToPlaylist(m_name, clipId);
        if (!self || !m_ticket.valid())
            co_return PlaylistEdit::hostChangedEdit();
        if (!ok)
            break;
        m_members.append(clipId);
        ++added;
    }
    // Counts the refused song and those not tried after it. With 5 ids, one already present, one
    // added and the third refused, failed is 5 - 1 - 1 = 3.
    const int failed = static_cast<int>(clipIds.size()) - added - skipped;
    commit();
    if (added >= 1) {
        auto undo = undoBy([previous](OpenPlaylistController &c) {
            return c.restoreMembers(previous, QStringLiteral("Undid adding those songs."));
        });
        QString message;
        if (failed >= 1)
            message = ProductCopy::playlistManagementBatchPartial(added, cause(), QString::number(failed), m_name);
        else if (skipped >= 1)
            message = ProductCopy::playlistManagementBatchAddedWithSkipped(added, m_name, skipped);
        else if (added == 1)
            message = ProductCopy::playlistManagementBatchAddedOne(m_name);
        else
            message = ProductCopy::libraryCurationBulkAddSuccessMany(QString::number(added), m_name);
        co_return done(message, std::move(undo));
    }
    if (skipped >= 1 && failed == 0)
        co_return unchangedEdit(ProductCopy::playlistManagementNothingAdded(skipped, m_name));
    co_return failure(Failed::AddMany);
}

QCoro::Task<PlaylistEdit> OpenPlaylistController::remove(QString clipId)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!contains(clipId))
        co_return unchangedEdit(ProductCopy::playlistManagementNotInPlaylist(m_name));
    // Kept whole because the undo must return the song to its old place, which an add could not
    // do.
    const QStringList previous = m_members;
    QPointer<OpenPlaylistController> self(this);
    const bool ok = co_await m_store.removeClipFromPlaylist(m_name, clipId);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return failure(Failed::Remove);
    m_members.removeIf([&clipId](const QString &member) { return sameClip(member, clipId); });
    commit();
    co_return done(ProductCopy::libraryCurationPlaylistRemoved(m_name), undoBy([previous](OpenPlaylistController &c) {
                       return c.restoreMembers(previous, QStringLiteral("Put it back."));
                   }));
}

// For [A, B, C, D] and D before B, the order without D is [A, B, C], at is 1 and the result is [A,
// D, B, C]. The target is looked up after the removal because taking out an earlier song shifts
// the places behind it.
QCoro::Task<PlaylistEdit> OpenPlaylistController::moveBefore(QString clipId, std::optional<QString> before)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    const QStringList previous = m_members;
    const qsizetype from = indexOfClip(previous, clipId);
    if (from < 0)
        co_return unchangedEdit(QStringLiteral("That song is no longer in this list."));
    // The stored spelling is put back, not the caller's, so a difference in letter case alone does
    // not make the order look changed.
    const QString moving = previous[from];
    QStringList order = previous;
    order.removeIf([&clipId](const QString &member) { return sameClip(member, clipId); });
    const qsizetype at = before ? indexOfClip(order, *before) : -1;
    order.insert(at < 0 ? order.size() : at, moving);
    if (order == previous)
        co_return unchangedEdit(QStringLiteral("The order is the same."));
    // Shown before the host answers, unlike the other edits; a refusal below puts back `previous`
    // and signals again.
    m_members = order;
    notify();
    QPointer<OpenPlaylistController> self(this);
    const bool ok = co_await m_store.reorderPlaylist(m_name, order);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok) {
        m_members = previous;
        notify();
        co_return failure(Failed::Reorder);
    }
    commit();
    co_return done(ProductCopy::playlistManagementMoved(m_name),
                   undoBy([previous](OpenPlaylistController &c) { return c.restoreOrder(previous); }));
}

QCoro::Task<PlaylistEdit> OpenPlaylistController::restoreOrder(QStringList order)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    QPointer<OpenPlaylistController> self(this);
    const bool ok = co_await m_store.reorderPlaylist(m_name, order);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return failure(Failed::RestoreOrder);
    m_members = order;
    commit();
    co_return done(QStringLiteral("Order restored."));
}

// Replaces the host's whole clip list in one request, so the same method can undo a batch of adds,
// a removal or a fill by theme.
QCoro::Task<PlaylistEdit> OpenPlaylistController::restoreMembers(QStringList list, QString message)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    QPointer<OpenPlaylistController> self(this);
    const bool ok = co_await m_store.updatePlaylistClips(m_name, list);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return failure(Failed::Restore);
    m_members = list;
    commit();
    co_return done(message);
}

QCoro::Task<PlaylistEdit> OpenPlaylistController::rename(QString newName)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    const QString wanted = newName.trimmed();
    // The comparison is exact, unlike that of clip ids, so a change of letter case alone is sent
    // to the host.
    if (wanted.isEmpty() || wanted == m_name)
        co_return unchangedEdit(QStringLiteral("The name is the same."));
    const QString old = m_name;
    QPointer<OpenPlaylistController> self(this);
    const bool ok = co_await m_store.renamePlaylist(old, wanted);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return {false, false, ProductCopy::playlistManagementRenameFailedWithName(cause(), old), {}, false};
    m_name = wanted;
    commit();
    co_return done(ProductCopy::homeMixRenamed(wanted),
                   undoBy([wanted, old](OpenPlaylistController &c) { return c.renameBack(wanted, old); }));
}

QCoro::Task<PlaylistEdit> OpenPlaylistController::renameBack(QString from, QString to)
{
    if (!m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    QPointer<OpenPlaylistController> self(this);
    const bool ok = co_await m_store.renamePlaylist(from, to);
    if (!self || !m_ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return {false, false, ProductCopy::playlistManagementRenameBackFailed(cause()), {}, false};
    m_name = to;
    commit();
    co_return done(ProductCopy::playlistManagementRenamedBack(to));
}

QCoro::Task<bool> OpenPlaylistController::deletePlaylist()
{
    if (!m_ticket.valid())
        co_return false;
    QPointer<OpenPlaylistController> self(this);
    const QString name = m_name;
    const bool ok = co_await m_store.deletePlaylist(name);
    if (!self || !m_ticket.valid())
        co_return false;
    if (ok)
        m_store.invalidateMembers(name);
    co_return ok;
}

// Sends no edit; commit() still runs because the store's cached members and counts predate the
// fill.
PlaylistEdit OpenPlaylistController::adoptFilled(const QStringList &clipIds, const QString &message)
{
    const QStringList previous = m_members;
    m_members = clipIds;
    commit();
    return done(message, undoBy([previous](OpenPlaylistController &c) {
                    return c.restoreMembers(previous, QStringLiteral("Undid adding songs by theme."));
                }));
}
