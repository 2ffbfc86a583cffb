/*
 * Two stores that ask the engine about music on disk: one for the listed folders and scans of
 * them, the other for songs whose files are missing. Each request takes a host ticket, awaits the
 * reply and drops it if the store is gone or the host has changed. Replies are checked in full
 * before they replace what is held, so a malformed one leaves the last good data in place. The
 * folder store keeps failure texts for display and refreshes itself when scans finish; the files
 * store only logs its failures.
 */
#include "state/library/music_folders_store.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"

#include <QPointer>

namespace {

const QString kFoldersTag = QString::fromUtf8("music-folders");
const QString kFilesTag = QString::fromUtf8("library-files");

bool isSuccess(const json::object &reply)
{
    // A reply without a status text compares unequal and so counts as a failure.
    return jsonString(reply, "status") == std::optional<std::string_view>("success");
}

/// The reply's non-empty `message`, else `prefix` and its `code`, else its `status`.
QString refusalText(const json::object &reply, const QString &prefix)
{
    if (auto message = jsonQString(reply, "message"); message && !message->isEmpty())
        return *message;
    // The first of the two that is present and not null is used, whatever its JSON type: a null
    // code with status "error" gives the prefix and the status.
    for (const char *key : {"code", "status"})
        if (const auto *v = jsonMember(reply, key); v && !v->is_null())
            return prefix + jsonValueText(*v);
    return prefix + QString::fromUtf8("null");
}

// Requests are built outside the coroutines: the compiler mishandles string-literal braced
// initialisers inside a coroutine body.
json::object foldersRequest()
{
    return json::object{{"action", "get_music_folders"}};
}

json::object removeRequest(const QString &folder)
{
    return json::object{{"action", "remove_music_folder"}, {"folder", folder.toStdString()}};
}

json::object missingFilesRequest()
{
    return json::object{{"action", "get_missing_files"}, {"refresh", true}};
}

QString scanRefusalMessage(const json::object &reply)
{
    // Chooses the sentence by the reply's code, as the raw code goes to the log instead. Only for
    // "insufficient_disk" is the host's own message shown, because it can say more than the fixed
    // text.
    const auto code = jsonQString(reply, "code");
    if (!code)
        return ProductCopy::failureUnexplained(QString::fromUtf8("scan that folder"));
    if (*code == QLatin1String("insufficient_disk")) {
        if (auto message = jsonQString(reply, "message"))
            return *message;
        return QString::fromUtf8(
            "There isn't enough free space to prepare your library. Free up space, then try again.");
    }
    if (*code == QLatin1String("invalid_directory"))
        return QString::fromUtf8("Couldn't find that folder. Check that it still exists, then try again.");
    if (*code == QLatin1String("scan_interrupted"))
        return QString::fromUtf8("The scan was interrupted. Scan the same folder again to pick up where it left off.");
    return QString::fromUtf8("Scan the same folder again. If it keeps failing, send diagnostics from Settings.");
}

} // namespace

std::optional<MusicFolder> MusicFolder::fromWire(const json::value &entry)
{
    const auto *map = entry.if_object();
    if (!map)
        return std::nullopt;
    const auto path = jsonQString(*map, "path");
    const auto *songs = jsonMember(*map, "songs");
    // Path and song count are required, and the count must be a JSON integer: "12" in quotes or
    // 12.5 rejects the entry. applyReply then rejects the whole reply.
    if (!path || path->isEmpty() || !songs || !songs->is_int64())
        return std::nullopt;
    MusicFolder folder{*path, static_cast<int>(songs->get_int64()), std::nullopt, std::nullopt};
    // For the optional members, absent and null both mean unset, but a value of the wrong type
    // rejects the entry instead of being ignored.
    if (const auto *v = jsonMember(*map, "not_in_library"); v && !v->is_null()) {
        if (!v->is_int64())
            return std::nullopt;
        folder.notInLibrary = static_cast<int>(v->get_int64());
    }
    if (const auto *v = jsonMember(*map, "error"); v && !v->is_null()) {
        if (!v->is_string())
            return std::nullopt;
        folder.error = toQString(v->get_string());
    }
    return folder;
}

MusicFoldersStore::MusicFoldersStore(HostScope &hostScope, LibraryDiskCalls calls, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_calls(std::move(calls))
{}

MusicFoldersStore::~MusicFoldersStore()
{
    dispose();
}

void MusicFoldersStore::listenToFinishedScans(
    const std::function<QMetaObject::Connection(std::function<void()>)> &subscribe)
{
    // A second call replaces the earlier subscription; otherwise one finished scan would trigger
    // several refreshes.
    QObject::disconnect(m_finishedScans);
    // The callback is held by whatever subscribe connects it to, so it checks that the store still
    // exists before calling into it.
    QPointer<MusicFoldersStore> self(this);
    m_finishedScans = subscribe([self] {
        if (self)
            self->onScansFinished();
    });
}

void MusicFoldersStore::dispose()
{
    QObject::disconnect(m_finishedScans);
}

void MusicFoldersStore::onScansFinished()
{
    // Refreshes only a list that was read before, and not while a folder request is running. The
    // signal handler cannot await, so the task is started detached.
    if (m_loaded && !m_loading)
        fireAndForget(refresh(), QString::fromUtf8("music folders after a scan"));
}

FailureCause MusicFoldersStore::causeOf(const std::exception_ptr &failure) const
{
    // An unset isConnected counts as not connected, which without a causeOf call makes the failure
    // Disconnected.
    const bool connected = m_calls.isConnected && m_calls.isConnected();
    if (m_calls.causeOf)
        return m_calls.causeOf(failure, connected);
    return connected ? FailureCause::Unexplained : FailureCause::Disconnected;
}

std::optional<MusicFolderScanOutcome> MusicFoldersStore::scanOutcomeFor(const QString &folder) const
{
    // find is used because operator[] would insert an entry. None means no scan result is recorded
    // for this folder, also while a new attempt is running.
    const auto it = m_scanOutcomes.find(folder);
    return it == m_scanOutcomes.end() ? std::nullopt : std::optional(it->second);
}

std::optional<QString> MusicFoldersStore::scanMessageFor(const QString &folder) const
{
    const auto it = m_scanMessages.find(folder);
    return it == m_scanMessages.end() ? std::nullopt : std::optional(it->second);
}

void MusicFoldersStore::recordFailure(const QString &text, FailureCause cause, const QString &purpose)
{
    // The raw text goes to the log and m_failureDetail, while the sentence for the user is built
    // from the cause and the purpose. The folder list is left as it is.
    AppLog::w(kFoldersTag, QString::fromUtf8("request failed"), text);
    m_failureDetail = text;
    m_failureMessage = messageForCause(cause, purpose);
}

// Sends one folder request and applies its reply, for both refresh and remove. Answers true only
// for the code "folder_not_listed", which tells remove to read the list again; failures and
// dropped replies answer false.
QCoro::Task<bool> MusicFoldersStore::requestStep(json::object request, QString purpose)
{
    const HostTicket ticket = m_hostScope.ticket();
    m_loading = true;
    emit changed();

    QPointer<MusicFoldersStore> self(this);
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing request function takes the same path as a failed
        // one and m_loading is lowered again.
        if (!m_calls.request)
            throw std::runtime_error("no engine request is wired");
        reply = co_await m_calls.request(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    // m_loading is left alone on this path: resetForNewHost lowers it, and a request to the new
    // host may have raised it since.
    if (!self || !ticket.valid())
        co_return false;
    bool again = false;
    if (failure) {
        recordFailure(FatalHandler::describe(failure), causeOf(failure), purpose);
    } else if (!isSuccess(*reply)
               && jsonString(*reply, "code") == std::optional<std::string_view>("folder_not_listed")) {
        // Not recorded as a failure, since the folder is already gone from the host's list and
        // only the local list is out of date.
        again = true;
    } else {
        applyReply(*reply, purpose);
    }
    m_loading = false;
    emit changed();
    co_return again;
}

void MusicFoldersStore::applyReply(const json::object &reply, const QString &purpose)
{
    if (!isSuccess(reply)) {
        recordFailure(refusalText(reply, QString::fromUtf8("music folders: ")), FailureCause::Unexplained, purpose);
        return;
    }
    const json::array *list = jsonArray(reply, "folders");
    if (!list) {
        recordFailure(QString::fromUtf8("music folders: the reply carried no folder list"), FailureCause::Unexplained,
                      purpose);
        return;
    }
    // Entries are collected aside, so one malformed entry among three keeps the previous folders
    // and m_loaded and only records the failure.
    std::vector<MusicFolder> folders;
    for (const json::value &entry : *list) {
        auto folder = MusicFolder::fromWire(entry);
        if (!folder) {
            recordFailure(QString::fromUtf8("music folders: a malformed folder entry: ") + jsonValueText(entry),
                          FailureCause::Unexplained, purpose);
            return;
        }
        folders.push_back(std::move(*folder));
    }
    m_folders = std::move(folders);
    const auto notAdded = jsonInt(reply, "not_added");
    // Overwritten by each good reply, so a reply without the number clears an older one.
    m_notAdded = notAdded ? std::optional(static_cast<int>(*notAdded)) : std::nullopt;
    m_loaded = true;
    // Cleared only once the whole reply has been accepted, so an earlier failure stays visible
    // until a read succeeds.
    m_failureDetail.reset();
    m_failureMessage.reset();
}

QCoro::Task<> MusicFoldersStore::refresh()
{
    // The answer is ignored: reading the list again is the response to "folder_not_listed", and
    // this call already is that read.
    co_await requestStep(foldersRequest(), QString::fromUtf8("show your music folders"));
}

QCoro::Task<> MusicFoldersStore::remove(QString folder)
{
    const HostTicket ticket = m_hostScope.ticket();
    QPointer<MusicFoldersStore> self(this);
    // A successful removal answers with the new folder list, which requestStep has already
    // applied, so no second read is needed then.
    const bool again = co_await requestStep(removeRequest(folder), QString::fromUtf8("remove that folder"));
    // requestStep emits changed just before it answers, and a listener may delete the store or
    // switch hosts there, so both are checked again.
    if (self && again && ticket.valid())
        co_await refresh();
}

// Tracks its result per folder and leaves m_loading and the folder list alone. "started" only
// means the scan was accepted; new song counts arrive through onScansFinished.
QCoro::Task<> MusicFoldersStore::scanAgain(QString folder)
{
    const HostTicket ticket = m_hostScope.ticket();
    // The former result is removed first, so the folder does not show an old failure while the new
    // request runs.
    m_scanOutcomes.erase(folder);
    m_scanMessages.erase(folder);
    emit changed();

    QPointer<MusicFoldersStore> self(this);
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        if (!m_calls.scan)
            throw std::runtime_error("no scan request is wired");
        reply = co_await m_calls.scan(folder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !ticket.valid())
        co_return;
    // From here on either failure is set or reply holds a value, because reply is assigned only
    // when the await did not throw.
    if (failure) {
        AppLog::w(kFoldersTag, QString::fromUtf8("Scan again failed"), FatalHandler::describe(failure));
        m_scanOutcomes[folder] = MusicFolderScanOutcome::Failed;
        m_scanMessages[folder] = messageForCause(causeOf(failure), QString::fromUtf8("scan that folder"));
        emit changed();
        co_return;
    }
    const auto status = jsonString(*reply, "status");
    // Started and busy need no message, and the old one was erased above. A reply without a status
    // matches neither text and ends as Failed.
    if (status == std::optional<std::string_view>("started")) {
        m_scanOutcomes[folder] = MusicFolderScanOutcome::Started;
    } else if (status == std::optional<std::string_view>("already_running")) {
        m_scanOutcomes[folder] = MusicFolderScanOutcome::Busy;
    } else {
        m_scanOutcomes[folder] = MusicFolderScanOutcome::Failed;
        const auto *code = jsonMember(*reply, "code");
        const auto *message = jsonMember(*reply, "message");
        AppLog::w(kFoldersTag,
                  QString::fromUtf8("Scan again refused: code=")
                      + (code && !code->is_null() ? jsonValueText(*code) : QString::fromUtf8("null")),
                  message ? AppLogDetail(*message) : AppLogDetail());
        m_scanMessages[folder] = scanRefusalMessage(*reply);
    }
    emit changed();
}

// Also lowers m_loading, because requests sent to the former host return without doing so. The
// subscription to finished scans is kept.
void MusicFoldersStore::resetForNewHost()
{
    m_folders.clear();
    m_loaded = false;
    m_loading = false;
    m_failureDetail.reset();
    m_failureMessage.reset();
    m_notAdded.reset();
    m_scanOutcomes.clear();
    m_scanMessages.clear();
    emit changed();
}

LibraryFilesStore::LibraryFilesStore(HostScope &hostScope, LibraryDiskCalls calls, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_calls(std::move(calls))
{}

// Reads the set of songs whose files are missing. A thrown failure, a refusal and a malformed
// reply all end in problem, which is logged while m_missing and m_loaded keep their values.
QCoro::Task<> LibraryFilesStore::refresh()
{
    const HostTicket ticket = m_hostScope.ticket();
    m_loading = true;
    emit changed();

    QPointer<LibraryFilesStore> self(this);
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        if (!m_calls.request)
            throw std::runtime_error("no engine request is wired");
        reply = co_await m_calls.request(missingFilesRequest());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !ticket.valid())
        co_return;

    std::optional<QString> problem;
    if (failure) {
        problem = FatalHandler::describe(failure);
    } else if (!isSuccess(*reply)) {
        problem = refusalText(*reply, QString::fromUtf8("library files: "));
    } else {
        const json::array *list = jsonArray(*reply, "missing");
        // The count may be absent or null but must otherwise be an integer. It is only checked;
        // the set is built from the entries.
        const auto *count = jsonMember(*reply, "count");
        if (!list || !jsonBool(*reply, "unknown") || (count && !count->is_null() && !count->is_int64())) {
            problem = QString::fromUtf8("library files: a malformed reply: ") + jsonValueText(json::value(*reply));
        } else {
            // A set, so two entries with the same clip_id count as one missing song.
            std::set<QString> missing;
            for (const json::value &entry : *list) {
                // An entry that is not an object yields no clip id, so the check below stops
                // before it would dereference map.
                const auto *map = entry.if_object();
                const auto clipId = map ? jsonQString(*map, "clip_id") : std::nullopt;
                const auto path = map ? jsonQString(*map, "path") : std::nullopt;
                // The path is checked and dropped: the client never opens it.
                if (!clipId || clipId->isEmpty() || !path || path->isEmpty() || !jsonBool(*map, "decoded")) {
                    // One bad entry discards the whole reply, since a partial set would present
                    // the omitted songs as not missing.
                    problem = QString::fromUtf8("library files: a malformed entry: ") + jsonValueText(entry);
                    break;
                }
                missing.insert(*clipId);
            }
            if (!problem) {
                m_missing = std::move(missing);
                m_loaded = true;
            }
        }
    }
    if (problem)
        AppLog::w(kFilesTag, QString::fromUtf8("read failed"), *problem);
    // Lowered after success and failure alike, and before the signal, so listeners see the
    // finished state.
    m_loading = false;
    emit changed();
}

void LibraryFilesStore::resetForNewHost()
{
    // m_loaded goes down with the set, so that an empty set is not taken for a finished read of
    // the new host.
    m_missing.clear();
    m_loaded = false;
    m_loading = false;
    emit changed();
}
