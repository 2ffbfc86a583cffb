/*
 * Checks that the playlist can be changed, loads its members to catch a duplicate, adds the clip
 * and answers with an edit whose undo runs the matching removal. Store pointer and host ticket are
 * tested again after each await, because either can lapse while the coroutine is suspended.
 */
#include "state/library/add_clip_by_drop.h"

#include "generated/product_copy.h"
#include "state/library/playlist_store.h"

namespace {

QString causeOf(const PlaylistStore *store)
{
    // A null store, no error and an empty error all end in the generic text.
    const std::optional<QString> error = store ? store->lastError() : std::nullopt;
    return error && !error->isEmpty() ? *error : QStringLiteral("Try again.");
}

// Runs after a successful add or removal, since both leave loaded members and clip counts out of
// date.
void committed(PlaylistStore &store, const QString &name)
{
    store.invalidateMembers(name);
    store.requestClipCounts();
}

QCoro::Task<PlaylistEdit> takeBackOut(QPointer<PlaylistStore> store, HostTicket ticket, QString name, QString clipId)
{
    // The undo can run long after the add, so the ticket taken before the add is tested before
    // anything is removed.
    if (!store || !ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    auto remove = store->removeClipFromPlaylist(name, clipId);
    const bool ok = co_await std::move(remove);
    if (!store || !ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return PlaylistEdit{false, false, ProductCopy::playlistManagementTakeBackFailed(causeOf(store), name), {}, false};
    committed(*store, name);
    co_return PlaylistEdit{true, false, ProductCopy::libraryCurationPlaylistRemoved(name), {}, false};
}

} // namespace

QCoro::Task<PlaylistEdit> addClipByDrop(QPointer<PlaylistStore> store, QString name, QString clipId)
{
    if (!store)
        co_return PlaylistEdit::hostChangedEdit();
    if (!store->isMutable(name))
        co_return PlaylistEdit{false, true, ProductCopy::playlistManagementReadOnly(name), {}, false};
    const HostTicket ticket = store->hostScope().ticket();
    auto load = store->loadMembers(name);
    const std::optional<QStringList> members = co_await std::move(load);
    if (!store || !ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    // Without a member list the duplicate check is skipped and the add still goes ahead, with a
    // message saying so. With one, "AB1" matches "ab1".
    if (members)
        for (const QString &member : *members)
            if (member.compare(clipId, Qt::CaseInsensitive) == 0)
                co_return PlaylistEdit{false, true, ProductCopy::playlistManagementAlreadyIn(name), {}, false};
    auto add = store->addClipToPlaylist(name, clipId);
    const bool ok = co_await std::move(add);
    if (!store || !ticket.valid())
        co_return PlaylistEdit::hostChangedEdit();
    if (!ok)
        co_return PlaylistEdit{false, false, ProductCopy::playlistManagementAddOneFailed(causeOf(store), name), {}, false};
    committed(*store, name);
    const QString message = members ? ProductCopy::libraryCurationPlaylistAdded(name)
                                    : ProductCopy::playlistManagementAddedWithMembershipUnknown(name);
    PlaylistEdit::Undo undo = [store, ticket, name, clipId]() { return takeBackOut(store, ticket, name, clipId); };
    co_return PlaylistEdit{true, false, message, std::move(undo), false};
}
