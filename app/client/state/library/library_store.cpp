/*
 * Keeps the current song list as an immutable shared snapshot and lets tags, rating and metadata
 * be edited optimistically. Each edit becomes a change function and a send function for
 * curationWrite, which shows the change at once, awaits the reply and then keeps it or puts the
 * old song back. m_loadGeneration tells such a write whether the list was replaced meanwhile, and
 * the host ticket whether its host is still the current one.
 */
#include "state/library/library_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"

#include <QPointer>

namespace {

const QString kLibraryStoreTag = QStringLiteral("library");

// Picks the most telling text for the log: the host's message, else its status, else a fixed
// placeholder.
QString refusalReason(const json::object &reply)
{
    if (const auto message = jsonTrimmedText(reply, "message"))
        return *message;
    if (const auto status = jsonQString(reply, "status"))
        return QStringLiteral("the host replied \"%1\"").arg(*status);
    return QStringLiteral("(no message)");
}

} // namespace

LibraryStore::LibraryStore(HostScope &scope, QObject *parent)
    : QObject(parent)
    , m_scope(scope)
{}

void LibraryStore::replaceFromWire(const json::value &clips, std::optional<std::int64_t> totalInLibrary)
{
    if (!clips.is_array()) {
        emit changed();
        return;
    }
    // Parsing goes into a local list, so an exception from a clip leaves the snapshot, total and
    // generation as they were.
    ClipList parsed;
    parsed.reserve(clips.get_array().size());
    for (const json::value &entry : clips.get_array()) {
        if (!entry.is_object())
            continue;
        if (auto clip = ClipFeatures::fromJson(entry.get_object()))
            parsed.push_back(std::make_shared<const ClipFeatures>(std::move(*clip)));
    }
    // Tells a curation write in flight that its index and its optimistic copy may be gone.
    ++m_loadGeneration;
    // Without a total from the host, the songs that parsed are counted: five entries of which two
    // were skipped give 3.
    m_totalInLibrary = totalInLibrary.value_or(static_cast<std::int64_t>(parsed.size()));
    m_clips = std::make_shared<const ClipList>(std::move(parsed));
    emit changed();
}

void LibraryStore::recordLoadFailure(const QString &)
{
    // The songs already loaded stay in place, so a failed load does not empty the list.
    emit changed();
}

std::optional<std::size_t> LibraryStore::indexOf(const QString &clipId) const
{
    // The first match wins. The index holds only for the current m_clips and must be looked up
    // again after an await.
    for (std::size_t i = 0; i < m_clips->size(); ++i)
        if ((*m_clips)[i]->clipId == clipId)
            return i;
    return std::nullopt;
}

std::optional<ClipFeatures> LibraryStore::clipById(const QString &clipId) const
{
    const auto i = indexOf(clipId);
    return i ? std::optional(*(*m_clips)[*i]) : std::nullopt;
}

std::optional<ClipFeatures> LibraryStore::selectedClip() const
{
    return m_selectedClipId ? clipById(*m_selectedClipId) : std::nullopt;
}

void LibraryStore::setSelectedClipId(const std::optional<QString> &clipId)
{
    if (clipId == m_selectedClipId)
        return;
    m_selectedClipId = clipId;
    emit changed();
}

void LibraryStore::replaceAt(std::size_t index, ClipFeatures clip)
{
    // Copies the pointers into a new list instead of editing the old one, because callers of
    // clips() may still hold that snapshot. index must lie within the list.
    auto next = std::make_shared<ClipList>(*m_clips);
    (*next)[index] = std::make_shared<const ClipFeatures>(std::move(clip));
    m_clips = std::move(next);
}

QCoro::Task<bool> LibraryStore::setClipTags(QString clipId, QStringList tags,
                                            std::function<QCoro::Task<json::object>(QString, QStringList)> sender)
{
    // Built before the co_await: temporaries inside a co_await expression are not safe with every compiler.
    std::function<ClipFeatures(const ClipFeatures &)> change = [tags](const ClipFeatures &c) {
        return c.copyWith(tags);
    };
    Sender send = [sender, clipId, tags] { return sender(clipId, tags); };
    const bool ok = co_await curationWrite(clipId, std::move(change), std::move(send));
    co_return ok;
}

QCoro::Task<bool> LibraryStore::setClipRating(QString clipId, std::optional<std::int64_t> rating,
                                              std::function<QCoro::Task<json::object>(QString, json::value)> sender)
{
    std::function<ClipFeatures(const ClipFeatures &)> change = [rating](const ClipFeatures &c) {
        // No rating would look like "leave unchanged" in the second argument alone, so the third
        // is true exactly when the rating is to be removed.
        return c.copyWith(std::nullopt, rating, !rating);
    };
    const json::value wire = rating ? json::value(*rating) : json::value(nullptr);
    Sender send = [sender, clipId, wire] { return sender(clipId, wire); };
    const bool ok = co_await curationWrite(clipId, std::move(change), std::move(send));
    co_return ok;
}

QCoro::Task<bool> LibraryStore::setClipMetadataEdit(
    QString clipId, json::object edits, std::function<QCoro::Task<json::object>(QString, json::object)> sender)
{
    std::function<ClipFeatures(const ClipFeatures &)> change = [edits](const ClipFeatures &c) {
        return c.copyWith(std::nullopt, std::nullopt, false, edits);
    };
    Sender send = [sender, clipId, edits] { return sender(clipId, edits); };
    const bool ok = co_await curationWrite(clipId, std::move(change), std::move(send));
    co_return ok;
}

QCoro::Task<bool> LibraryStore::curationWrite(QString clipId, std::function<ClipFeatures(const ClipFeatures &)> change,
                                              Sender send)
{
    // An unknown song ends the write before anything is sent, shown or cleared.
    const auto index = indexOf(clipId);
    if (!index)
        co_return false;
    // Copied by value, since replaceAt swaps the list and this song is needed for the rollback.
    const ClipFeatures before = *(*m_clips)[*index];
    // Ticket and generation are taken before the await so that the checks after it compare against
    // the state the write started from.
    const HostTicket ticket = m_scope.ticket();
    const std::int64_t generation = m_loadGeneration;
    m_failureCause.reset();
    replaceAt(*index, change(before));
    emit changed();

    QPointer self(this);
    bool ok = false;
    std::exception_ptr failure;
    json::object reply;
    try {
        reply = co_await send();
    } catch (...) {
        failure = std::current_exception();
    }
    // With the store gone or the host switched there is nothing to roll back, and the song list
    // now belongs to another host.
    if (!self || !ticket.valid())
        co_return false;
    if (failure) {
        AppLog::w(kLibraryStoreTag, QStringLiteral("curation write failed"),
                  clipId + QStringLiteral(": ") + FatalHandler::describe(failure));
        m_failureCause = m_classify ? m_classify(failure) : FailureCause::Unexplained;
    } else if (jsonQString(reply, "status") == QStringLiteral("success")) {
        // Only the exact status "success" counts; a reply with another status, or with none, is a
        // refusal and is rolled back.
        ok = true;
    } else {
        AppLog::w(kLibraryStoreTag, QStringLiteral("curation write refused"), clipId + QStringLiteral(": ") + refusalReason(reply));
    }

    // The list was replaced while the request ran, so the song is looked up again. After a success
    // the change is applied to the reloaded song, which keeps its other fresh values and still
    // shows the edit if the list was read before the write landed.
    if (m_loadGeneration != generation) {
        const auto again = indexOf(clipId);
        if (!again)
            co_return false;
        replaceAt(*again, ok ? change(*(*m_clips)[*again]) : before);
        emit changed();
    } else if (!ok) {
        // clear() can empty the list without raising the generation, so even here the old index
        // cannot be reused.
        if (const auto again = indexOf(clipId)) {
            replaceAt(*again, before);
            emit changed();
        }
    }
    co_return ok;
}

void LibraryStore::clear()
{
    // Both are checked because the host may report a total while the list itself is empty.
    const bool hadAny = !m_clips->empty() || m_totalInLibrary != 0;
    m_clips = std::make_shared<const ClipList>();
    m_totalInLibrary = 0;
    if (hadAny)
        emit changed();
}

void LibraryStore::resetForNewHost()
{
    ++m_loadGeneration;
    m_selectedClipId.reset();
    m_failureCause.reset();
    clear();
    // clear() is silent when the list was already empty, yet the selection and failure cause may
    // have changed, so listeners are told here as well.
    emit changed();
}
