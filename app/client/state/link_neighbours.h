#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class HostScopedStore;
struct PackPlaylistLabel;
struct PlaylistRecord;
struct PoolCollectionStatus;
struct QueuedDropEvent;

/// The link's view of the stores it writes that are built elsewhere: each store derives from its
/// interface here once it exists, and the link reaches it only through these operations.
namespace link_neighbours {

/// A swap of one section reference: the three required fields, then those given.
struct SegmentrefSwap
{
    std::int64_t compsegIndex = 0;
    QString segmentrefKind;
    QString newClipId;
    std::optional<QString> segrefId = std::nullopt;
    std::optional<bool> newUseAlternate = std::nullopt;
    std::optional<json::value> newGridId = std::nullopt;
    std::optional<json::value> newAlignment = std::nullopt;
    std::optional<std::int64_t> currentSegmentrefIndex = std::nullopt;
    std::optional<std::int64_t> newSegmentIndex = std::nullopt;
};

/// The link's request methods the overview store calls once bound.
struct MixOverviewCallbacks
{
    std::function<QCoro::Task<json::object>(std::int64_t segments)> extendMixForward;
    std::function<QCoro::Task<json::object>()> getMixOverview;
    std::function<QCoro::Task<json::object>(std::int64_t compsegIndex, QString segmentrefKind, std::int64_t topN,
                                            std::optional<QString> segrefId,
                                            std::optional<std::int64_t> segmentrefIndex)>
        getSegmentrefAlternatives;
    std::function<QCoro::Task<json::object>(std::int64_t compsegIndex, std::vector<std::int64_t> mashIndices)>
        setCompsegSelectedVocals;
    std::function<QCoro::Task<json::object>(SegmentrefSwap swap)> swapSegmentref;
};

class MixOverviewStore
{
public:
    virtual ~MixOverviewStore() = default;
    virtual void clearForMixSwitch() = 0;
    virtual void onSelectedVocalsApplied(const json::object &frame) = 0;
    /// Asks for the section overview through the callback the link bound; never throws.
    virtual QCoro::Task<> requestMixOverview() = 0;
    /// How many screens watch the overview; a mix-view push rereads it only above 0.
    [[nodiscard]] virtual int watcherCount() const = 0;
    virtual void bindWebSocketCallbacks(MixOverviewCallbacks callbacks) = 0;
};

class MixLibraryStore
{
public:
    virtual ~MixLibraryStore() = default;
    virtual QCoro::Task<> refresh() = 0;
    virtual void setListMixesCallback(std::function<QCoro::Task<json::object>()> listMixes) = 0;
};

class QueuedDropsStore
{
public:
    virtual ~QueuedDropsStore() = default;
    /// The `queued_drops`, `clip_directory` and `identity_warming` values of a "get_queued_drops" reply.
    virtual void replaceFromWire(const json::value &queuedDrops, const json::value *clipDirectory,
                                 const json::value *identityWarming)
        = 0;
    virtual void recordEvent(const QueuedDropEvent &event) = 0;
};

class RegenerateStore
{
public:
    virtual ~RegenerateStore() = default;
    virtual void handleProgressEvent(const json::object &frame) = 0;
    /// A regeneration of section `compsegIndex` starts; nothing while one runs.
    virtual void startRegenerate(std::int64_t compsegIndex) = 0;
    /// The engine computes the alternatives; they arrive as progress events under this id.
    virtual void recordComputingReply(const QString &progressEventId) = 0;
    /// Back to idle: no job, no alternatives, no error.
    virtual void resetToIdle() = 0;
    /// Back to idle when anything is set.
    virtual void reset() = 0;
};

class TranscribeStore
{
public:
    virtual ~TranscribeStore() = default;
    virtual void handleProgressEvent(const json::object &frame) = 0;
    /// A transcription of `clipId` is asked for (nothing for an empty id or while one runs).
    virtual void startTranscribe(const QString &clipId) = 0;
    virtual void recordComputingReply(const QString &clipId, const QString &progressEventId) = 0;
    virtual void recordError(const QString &clipId, const QString &text) = 0;
    /// The engine answered at once (from its cache, say).
    virtual void recordSyncCompletion(const QString &clipId, const json::object &reply) = 0;
};

class PlaylistStore
{
public:
    virtual ~PlaylistStore() = default;
    virtual void applyPoolChanged(const json::object &frame) = 0;
    virtual void setClipCounts(const std::map<QString, std::int64_t> &counts) = 0;
    virtual QCoro::Task<> loadAll() = 0;
    /// A mix-status reading issued at `issuedAtEpoch` (none when unknown) reports these pools.
    virtual void reconcileFromServer(std::optional<std::int64_t> issuedAtEpoch, const PoolCollectionStatus &main,
                                     const PoolCollectionStatus &vocals)
        = 0;
    /// Raised by every pool rebuild the store starts; a reading issued before it is stale.
    [[nodiscard]] virtual std::int64_t rebuildEpoch() const = 0;
    /// Whether a mix is running, as the link last heard.
    virtual void setMixRunningCallback(std::function<bool()> mixRunning) = 0;
    /// The playlists of a boot-state reply: the active names of both pools, every playlist with its
    /// origin and the pack labels.
    virtual void applyHydration(const QStringList &mainNames, const QStringList &vocalsNames,
                                const std::vector<PlaylistRecord> &playlists,
                                const std::map<QString, PackPlaylistLabel> &labels)
        = 0;
};

class EligiblePoolStore
{
public:
    virtual ~EligiblePoolStore() = default;
    virtual QCoro::Task<> refresh() = 0;
};

class ScanLibraryStore
{
public:
    virtual ~ScanLibraryStore() = default;
    virtual void handleProgressEvent(const json::object &frame) = 0;
    [[nodiscard]] virtual bool scanRunning() const = 0;
    /// The stage's name, for log lines.
    [[nodiscard]] virtual QString stageText() const = 0;
    /// The store as the host scope resets it, while it is wired to the link.
    [[nodiscard]] virtual HostScopedStore *hostScoped() = 0;
    /// A scan is asked for: the progress goes back to the scanning stage.
    virtual void startScan() = 0;
    virtual void recordReply(const json::object &reply) = 0;
    virtual void recordError(const QString &text) = 0;
};

class CatalogProcessingStore
{
public:
    virtual ~CatalogProcessingStore() = default;
    virtual void handleProgressEvent(const json::object &frame) = 0;
    virtual void handleReadinessSnapshot(const json::object &frame) = 0;
    /// Rereads the processing manifest through `fetch`, one read at a time (a call during a read
    /// asks for one more).
    virtual void rereadAfterClipOutcome(std::function<QCoro::Task<json::object>()> fetch) = 0;
};

class ReadinessStore
{
public:
    virtual ~ReadinessStore() = default;
    /// The `readiness` map of a "readiness_snapshot" push; throws on a missing count.
    virtual void ingestRollupSnapshot(const json::object &readiness) = 0;
    /// A "get_readiness" reply; may throw on a malformed one.
    virtual void ingestReadinessReply(const json::object &reply) = 0;
    /// The map entries of a library load's `clips`.
    virtual void ingestLibraryReadiness(const std::vector<json::object> &clips) = 0;
};

/// The host's library as the first screen loads it.
class LibraryStore
{
public:
    virtual ~LibraryStore() = default;
    virtual void replaceFromWire(const json::value &clips, std::optional<std::int64_t> totalInLibrary) = 0;
    virtual void recordLoadFailure(const QString &text) = 0;
};

/// Whether the engine offers an update.
class UpdateNudgeStore
{
public:
    virtual ~UpdateNudgeStore() = default;
    /// A "get_update_check" reply.
    virtual void ingestReply(const json::object &reply) = 0;
};

class QueryLibraryStore
{
public:
    virtual ~QueryLibraryStore() = default;
    virtual void markCatalogChanged() = 0;
};

} // namespace link_neighbours

/// The later stores the link writes; each may stay null (the steps that name it are skipped).
struct LinkNeighbours
{
    link_neighbours::MixOverviewStore *mixOverview = nullptr;
    link_neighbours::MixLibraryStore *mixLibrary = nullptr;
    link_neighbours::QueuedDropsStore *queuedDrops = nullptr;
    link_neighbours::RegenerateStore *regenerate = nullptr;
    link_neighbours::TranscribeStore *transcribe = nullptr;
    link_neighbours::PlaylistStore *playlists = nullptr;
    link_neighbours::EligiblePoolStore *eligiblePool = nullptr;
    /// Wired only while the onboarding screen is open.
    link_neighbours::ScanLibraryStore *scanLibrary = nullptr;
    link_neighbours::CatalogProcessingStore *catalogProcessing = nullptr;
    link_neighbours::ReadinessStore *readiness = nullptr;
    link_neighbours::QueryLibraryStore *queryLibrary = nullptr;
    link_neighbours::LibraryStore *library = nullptr;
    link_neighbours::UpdateNudgeStore *updateNudge = nullptr;
};
