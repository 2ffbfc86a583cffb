/*
 * Records what an engine link asks of its neighbouring stores, as one ordered list of text
 * entries. Each fake shares the name of the interface it implements, adds an entry per recorded
 * call and otherwise does little: reads finish at once unless a test opts in, and bound callbacks
 * are kept for the test to run. `AllNeighbours` owns the list and the fakes that write to it, so
 * the order of calls across different stores can be checked. Plain queries such as `scanRunning()`
 * leave no entry and answer from public fields that a test sets.
 */
#pragma once

#include "models/mix/queued_drop_event.h"
#include "models/playlist_records.h"
#include "state/link_neighbours.h"
#include "state/host_scope.h"

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

/// Every call the recording fakes took, in order, as "Store.method" or "Store.method(detail)".
struct NeighbourCalls
{
    // Shared by the fakes through a reference, so it must outlive them.
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    /// The calls since the last take.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

namespace fakes {

// A coroutine with nothing to await: the task it returns has already finished, so awaiting it goes
// straight on.
inline QCoro::Task<> done()
{
    co_return;
}

/// Awaits a read and lets its failure through, as a store's own request does.
inline QCoro::Task<> readThroughLink(std::function<QCoro::Task<json::object>()> read)
{
    // `read` is taken by value so that the callable, with whatever it captured, stays alive in
    // this coroutine until its task ends. The reply itself is dropped.
    co_await read();
}

// Copies the text out of the frame; a missing key gives empty text, so a reply without "status"
// shows up as empty parentheses in the entry.
inline std::string textOf(const json::object &frame, std::string_view key)
{
    return std::string(jsonString(frame, key).value_or(""));
}

class MixOverviewStore final : public link_neighbours::MixOverviewStore
{
public:
    explicit MixOverviewStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void clearForMixSwitch() override { m_calls.add("MixOverviewStore.clearForMixSwitch"); }
    void onSelectedVocalsApplied(const json::object &) override
    {
        m_calls.add("MixOverviewStore.onSelectedVocalsApplied");
    }
    QCoro::Task<> requestMixOverview() override
    {
        // Recorded before the choice below, so the request shows even when the read over the link
        // fails later. With `readsThroughLink` on but no callback bound, it still answers at once.
        m_calls.add("MixOverviewStore.requestMixOverview");
        if (readsThroughLink && callbacks.getMixOverview)
            return readThroughLink(callbacks.getMixOverview);
        return done();
    }
    // Answers from `watchers`, which a test raises to act as if someone were watching the
    // overview.
    [[nodiscard]] int watcherCount() const override { return watchers; }
    /// Kept, not recorded: the wiring is not one of the calls the link makes while it runs.
    void bindWebSocketCallbacks(link_neighbours::MixOverviewCallbacks bound) override { callbacks = std::move(bound); }
    int watchers = 0;
    /// Reads the overview over the link, as the real store does, instead of answering at once.
    bool readsThroughLink = false;
    // Holds empty callbacks until `bindWebSocketCallbacks()` runs, which is why the request above
    // tests the one it needs.
    link_neighbours::MixOverviewCallbacks callbacks;

private:
    NeighbourCalls &m_calls;
};

class MixLibraryStore final : public link_neighbours::MixLibraryStore
{
public:
    explicit MixLibraryStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    QCoro::Task<> refresh() override
    {
        m_calls.add("MixLibraryStore.refresh");
        return done();
    }
    // Keeps the callback without an entry, as this is wiring. `refresh()` never runs it; a test
    // can call `listMixes` itself.
    void setListMixesCallback(std::function<QCoro::Task<json::object>()> bound) override
    {
        listMixes = std::move(bound);
    }
    std::function<QCoro::Task<json::object>()> listMixes;

private:
    NeighbourCalls &m_calls;
};

class QueuedDropsStore final : public link_neighbours::QueuedDropsStore
{
public:
    explicit QueuedDropsStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void replaceFromWire(const json::value &queuedDrops, const json::value *, const json::value *) override
    {
        // The whole queue goes into the entry as JSON, so a test can compare its content. The
        // other two arguments are not recorded.
        m_calls.add("QueuedDropsStore.replaceFromWire(" + encodeJson(queuedDrops) + ")");
    }
    void recordEvent(const QueuedDropEvent &event) override
    {
        // The kind is written in its wire form, after the drop's id and a comma.
        m_calls.add("QueuedDropsStore.recordEvent(" + event.dropId.toStdString() + ","
                    + toWire(event.kind).toStdString() + ")");
    }

private:
    NeighbourCalls &m_calls;
};

/// A store that only takes progress frames, under its own name.
class ProgressStore final : public link_neighbours::RegenerateStore, public link_neighbours::TranscribeStore
{
public:
    // The name becomes the prefix of each entry, which is what tells two instances of this class
    // apart. With "TranscribeStore", starting clip "c1" records
    // "TranscribeStore.startTranscribe(c1)".
    ProgressStore(NeighbourCalls &calls, std::string name)
        : m_calls(calls)
        , m_name(std::move(name))
    {}
    void handleProgressEvent(const json::object &) override { m_calls.add(m_name + ".handleProgressEvent"); }
    void startRegenerate(std::int64_t index) override
    {
        m_calls.add(m_name + ".startRegenerate(" + std::to_string(index) + ")");
    }
    void recordComputingReply(const QString &id) override
    {
        m_calls.add(m_name + ".recordComputingReply(" + id.toStdString() + ")");
    }
    void resetToIdle() override { m_calls.add(m_name + ".resetToIdle"); }
    void startTranscribe(const QString &clip) override
    {
        m_calls.add(m_name + ".startTranscribe(" + clip.toStdString() + ")");
    }
    // This overload puts the clip before the id, so clip "c1" with id "r2" ends in "(c1,r2)",
    // while the one above records the id alone.
    void recordComputingReply(const QString &clip, const QString &id) override
    {
        m_calls.add(m_name + ".recordComputingReply(" + clip.toStdString() + "," + id.toStdString() + ")");
    }
    void recordError(const QString &clip, const QString &text) override
    {
        m_calls.add(m_name + ".recordError(" + clip.toStdString() + "," + text.toStdString() + ")");
    }
    void recordSyncCompletion(const QString &clip, const json::object &) override
    {
        // Only the clip is kept; the frame's content does not reach the entry.
        m_calls.add(m_name + ".recordSyncCompletion(" + clip.toStdString() + ")");
    }
    void reset() override { m_calls.add(m_name + ".reset"); }

private:
    NeighbourCalls &m_calls;
    std::string m_name;
};

class PlaylistStore final : public link_neighbours::PlaylistStore
{
public:
    explicit PlaylistStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void applyPoolChanged(const json::object &frame) override
    {
        m_calls.add("PlaylistStore.applyPoolChanged(" + textOf(frame, "collection") + ")");
    }
    void setClipCounts(const std::map<QString, std::int64_t> &counts) override
    {
        // The map is walked in key order, so the entry does not depend on how the counts were
        // inserted: A with 3 and B with 5 give "A=3,B=5", and an empty map gives empty
        // parentheses.
        std::string text;
        for (const auto &[name, count] : counts)
            text += (text.empty() ? "" : ",") + name.toStdString() + "=" + std::to_string(count);
        m_calls.add("PlaylistStore.setClipCounts(" + text + ")");
    }
    QCoro::Task<> loadAll() override
    {
        m_calls.add("PlaylistStore.loadAll");
        return done();
    }
    void reconcileFromServer(std::optional<std::int64_t> issuedAtEpoch, const PoolCollectionStatus &,
                             const PoolCollectionStatus &) override
    {
        // An absent epoch is written as "null", which keeps it distinct from epoch 0. The two
        // collection statuses are left out.
        m_calls.add("PlaylistStore.reconcileFromServer(" + (issuedAtEpoch ? std::to_string(*issuedAtEpoch) : "null")
                    + ")");
    }
    [[nodiscard]] std::int64_t rebuildEpoch() const override { return epoch; }
    void setMixRunningCallback(std::function<bool()> bound) override { mixRunning = std::move(bound); }
    void applyHydration(const QStringList &main, const QStringList &vocals, const std::vector<PlaylistRecord> &names,
                        const std::map<QString, PackPlaylistLabel> &labels) override
    {
        // Names within a list are joined by "+" and the parts split by ";", with only sizes for
        // the last two. Main A and B, vocals V, two playlists and no labels give "(A+B;V;2
        // playlists;0 labels)".
        m_calls.add("PlaylistStore.applyHydration(" + main.join('+').toStdString() + ";"
                    + vocals.join('+').toStdString() + ";" + std::to_string(names.size()) + " playlists;"
                    + std::to_string(labels.size()) + " labels)");
    }
    // Returned by `rebuildEpoch()`; a test changes it to act out a rebuild between a request and
    // its reply.
    std::int64_t epoch = 0;
    // Kept for a test to call, and empty until the link binds it.
    std::function<bool()> mixRunning;

private:
    NeighbourCalls &m_calls;
};

class EligiblePoolStore final : public link_neighbours::EligiblePoolStore
{
public:
    explicit EligiblePoolStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    QCoro::Task<> refresh() override
    {
        m_calls.add("EligiblePoolStore.refresh");
        return done();
    }

private:
    NeighbourCalls &m_calls;
};

// Implements two interfaces in one object, so that the link can reach the host reset through the
// scan store.
class ScanLibraryStore final : public link_neighbours::ScanLibraryStore, public HostScopedStore
{
public:
    explicit ScanLibraryStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void handleProgressEvent(const json::object &) override { m_calls.add("ScanLibraryStore.handleProgressEvent"); }
    [[nodiscard]] bool scanRunning() const override { return running; }
    // Follows `running`, so the flag and the text cannot disagree: "scanning" while it is set,
    // empty otherwise.
    [[nodiscard]] QString stageText() const override { return running ? QStringLiteral("scanning") : QString(); }
    // Hands out this same object, so a reset made through the returned pointer is recorded by
    // `resetForNewHost()` below.
    [[nodiscard]] HostScopedStore *hostScoped() override { return this; }
    void resetForNewHost() override { m_calls.add("ScanLibraryStore.resetForNewHost"); }
    void startScan() override { m_calls.add("ScanLibraryStore.startScan"); }
    void recordReply(const json::object &reply) override
    {
        m_calls.add("ScanLibraryStore.recordReply(" + textOf(reply, "status") + ")");
    }
    void recordError(const QString &text) override
    {
        m_calls.add("ScanLibraryStore.recordError(" + text.toStdString() + ")");
    }
    bool running = false;

private:
    NeighbourCalls &m_calls;
};

class CatalogProcessingStore final : public link_neighbours::CatalogProcessingStore
{
public:
    explicit CatalogProcessingStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void handleProgressEvent(const json::object &) override
    {
        m_calls.add("CatalogProcessingStore.handleProgressEvent");
    }
    void handleReadinessSnapshot(const json::object &) override
    {
        m_calls.add("CatalogProcessingStore.handleReadinessSnapshot");
    }
    /// Records the ask; a test runs `fetch` itself when it wants the read.
    void rereadAfterClipOutcome(std::function<QCoro::Task<json::object>()> bound) override
    {
        m_calls.add("CatalogProcessingStore.rereadAfterClipOutcome");
        // A later ask replaces the callable kept from an earlier one, so only the latest can be
        // run.
        fetch = std::move(bound);
    }
    // Empty until the first ask; calling an empty std::function throws std::bad_function_call.
    std::function<QCoro::Task<json::object>()> fetch;

private:
    NeighbourCalls &m_calls;
};

class ReadinessStore final : public link_neighbours::ReadinessStore
{
public:
    explicit ReadinessStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void ingestRollupSnapshot(const json::object &readiness) override
    {
        // Throws before recording, so a snapshot without a total leaves no entry and the caller
        // has to cope with the exception.
        if (!jsonInt(readiness, "total"))
            throw std::runtime_error("readiness snapshot without total");
        m_calls.add("ReadinessStore.ingestRollupSnapshot");
    }
    void ingestReadinessReply(const json::object &reply) override
    {
        // Checked before the entry is added, so a test that sets `failIngest` sees the exception
        // but no recorded call.
        if (failIngest)
            throw std::runtime_error("readiness reply unreadable");
        m_calls.add("ReadinessStore.ingestReadinessReply(" + textOf(reply, "status") + ")");
    }
    void ingestLibraryReadiness(const std::vector<json::object> &clips) override
    {
        // Only the number of clips is recorded, not which ones they are.
        m_calls.add("ReadinessStore.ingestLibraryReadiness(" + std::to_string(clips.size()) + ")");
    }
    bool failIngest = false;

private:
    NeighbourCalls &m_calls;
};

class QueryLibraryStore final : public link_neighbours::QueryLibraryStore
{
public:
    explicit QueryLibraryStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void markCatalogChanged() override { m_calls.add("QueryLibraryStore.markCatalogChanged"); }

private:
    NeighbourCalls &m_calls;
};

class LibraryStore final : public link_neighbours::LibraryStore
{
public:
    explicit LibraryStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void replaceFromWire(const json::value &clips, std::optional<std::int64_t> total) override
    {
        // A value that is not an array counts as 0 clips and a missing total is written as "null".
        // Three clips without a total give "(3,null)"; a non-array with total 150 gives "(0,150)".
        m_calls.add("LibraryStore.replaceFromWire(" + std::to_string(clips.is_array() ? clips.get_array().size() : 0)
                    + "," + (total ? std::to_string(*total) : "null") + ")");
    }
    void recordLoadFailure(const QString &text) override
    {
        m_calls.add("LibraryStore.recordLoadFailure(" + text.toStdString() + ")");
    }

private:
    NeighbourCalls &m_calls;
};

class UpdateNudgeStore final : public link_neighbours::UpdateNudgeStore
{
public:
    explicit UpdateNudgeStore(NeighbourCalls &calls)
        : m_calls(calls)
    {}
    void ingestReply(const json::object &reply) override
    {
        m_calls.add("UpdateNudgeStore.ingestReply(" + textOf(reply, "status") + ")");
    }

private:
    NeighbourCalls &m_calls;
};

/// One of each, recording into one list.
struct AllNeighbours
{
    // Must stay the first member: the stores below bind a reference to it as they are built, and
    // members are destroyed in reverse order, so it also outlasts them.
    NeighbourCalls calls;
    MixOverviewStore overview{calls};
    MixLibraryStore library{calls};
    QueuedDropsStore queuedDrops{calls};
    // The same class serves as two stores here, and the names passed in keep their entries apart.
    ProgressStore regenerate{calls, "RegenerateStore"};
    ProgressStore transcribe{calls, "TranscribeStore"};
    PlaylistStore playlists{calls};
    EligiblePoolStore eligiblePool{calls};
    ScanLibraryStore scan{calls};
    CatalogProcessingStore catalog{calls};
    ReadinessStore readiness{calls};
    QueryLibraryStore query{calls};
    LibraryStore libraryStore{calls};
    UpdateNudgeStore updateNudge{calls};

    /// Hands every store to `link`.
    template<class Link>
    void wire(Link &link)
    {
        // The link receives plain pointers to members, which are valid only while this object
        // lives, so it must outlast the link's use of them.
        link.setMixOverviewStore(&overview);
        link.setMixLibraryStore(&library);
        link.setQueuedDropsStore(&queuedDrops);
        link.setRegenerateStore(&regenerate);
        link.setTranscribeStore(&transcribe);
        link.setPlaylistStore(&playlists);
        link.setEligiblePoolStore(&eligiblePool);
        link.setScanLibraryStore(&scan);
        link.setCatalogProcessingStore(&catalog);
        link.setReadinessStore(&readiness);
        link.setQueryLibraryStore(&query);
        link.setLibraryStore(&libraryStore);
        link.setUpdateNudgeStore(&updateNudge);
    }
};

} // namespace fakes
