/*
 * Holds client-side playlist state that two sides feed: the link pushes frames, counts and status
 * in through the overriding methods, while the store's own requests leave through the callables in
 * `PlaylistEngineCalls`. Both routes end in the same private members, which readers see through
 * getters and a signal that carries no data. State of a lane is found by the lane's name, either
 * as a map key or through the helpers that choose between two members. Lane writes and edits are
 * coroutines that answer a bool, and the text and cause of a failed action are kept apart for
 * later reading.
 */
#pragma once

#include "kit/json.h"
#include "models/failure_cause.h"
#include "models/playlist_records.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Preferences;
class Timer;

/// How the playlist store reaches the engine; the link binds these, tests script them.
struct PlaylistEngineCalls
{
    // Starts empty, and calling an empty `std::function` throws `std::bad_function_call`, so it
    // has to be bound before the first request.
    std::function<QCoro::Task<json::object>(json::object request, std::chrono::milliseconds timeout)> send = {};
    /// Why a request failed, for the failure texts; unset: unexplained ("Try again.").
    FailureClassifier classify = {};
    /// Sends "get_playlist_clip_counts" without waiting: the link hands the reply to `setClipCounts`
    /// by its shape. Unset: the request goes through `send`.
    std::function<void()> sendCountRead = {};
};

/// The switching-the-lane text of a pool rebuild; any lane but "vocals" is worded as main.
[[nodiscard]] QString poolRebuildLabel(const QString &lane, const std::optional<QStringList> &target);

/// The host's playlists and the two lanes a mix draws from, their clip counts, pack names, the
/// member lists read so far and the pool rebuilds the host runs after a lane change.
class PlaylistStore : public QObject, public HostScopedStore, public link_neighbours::PlaylistStore
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};
    // Two minutes, twelve times the default wait.
    static constexpr std::chrono::milliseconds kSetPlaylistsTimeout{120'000};
    static constexpr std::chrono::milliseconds kReadmitHold{8'000};
    static inline const QString kFollowKey = QStringLiteral("tavolune_vocals_follow_main");

    // `scope` and `clock` are kept as references and must outlive the store. `preferences` is kept
    // as a plain pointer and may be null.
    PlaylistStore(HostScope &scope, Clock &clock, PlaylistEngineCalls engine, Preferences *preferences = nullptr,
                  QObject *parent = nullptr);
    // Defined out of line because `Timer` is only declared here: destroying the `unique_ptr` that
    // holds one needs the full type.
    ~PlaylistStore() override;

    // The link's side.
    void applyPoolChanged(const json::object &frame) override;
    void setClipCounts(const std::map<QString, std::int64_t> &counts) override;
    QCoro::Task<> loadAll() override;
    void reconcileFromServer(std::optional<std::int64_t> issuedAtEpoch, const PoolCollectionStatus &main,
                             const PoolCollectionStatus &vocals) override;
    // Starts at 0. It has the same type as the `issuedAtEpoch` of `reconcileFromServer`, so a
    // caller can note it when asking and hand it back with the answer.
    [[nodiscard]] std::int64_t rebuildEpoch() const override { return m_rebuildEpoch; }
    // Replaces any earlier probe. Whatever the callable captures must live as long as the store
    // holds it.
    void setMixRunningCallback(std::function<bool()> mixRunning) override { m_readmitProbe = std::move(mixRunning); }
    void applyHydration(const QStringList &mainNames, const QStringList &vocalsNames,
                        const std::vector<PlaylistRecord> &records,
                        const std::map<QString, PackPlaylistLabel> &labels) override;

    [[nodiscard]] HostScope &hostScope() const { return m_scope; }

    // State.
    [[nodiscard]] const QStringList &playlists() const { return m_playlists; }
    // Like the other getters that return a reference, this exposes the live member. Copy it before
    // a `co_await`, since the list may have changed by the time the caller resumes.
    [[nodiscard]] const QStringList &mainSelection() const { return m_mainSelection; }
    [[nodiscard]] const QStringList &vocalsSelection() const { return m_vocalsSelection; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] const std::optional<QString> &lastError() const { return m_lastError; }
    [[nodiscard]] const std::optional<QString> &lastActionFailure() const { return m_lastActionFailure; }
    [[nodiscard]] const std::optional<FailureCause> &lastActionCause() const { return m_lastActionCause; }
    [[nodiscard]] const std::map<QString, std::int64_t> &clipCounts() const { return m_clipCounts; }
    [[nodiscard]] const std::map<QString, QString> &origins() const { return m_origins; }
    [[nodiscard]] const std::map<QString, PackPlaylistLabel> &packLabels() const { return m_packLabels; }
    [[nodiscard]] std::optional<std::int64_t> readmitLine() const { return m_readmitLine; }
    [[nodiscard]] bool vocalsFollowMain() const { return m_vocalsFollowMain; }
    // No value means the count is not known, which differs from a known count of 0.
    [[nodiscard]] std::optional<std::int64_t> mainCount() const { return m_mainCount; }
    [[nodiscard]] std::optional<std::int64_t> vocalsCount() const { return m_vocalsCount; }
    // Returns a copy, and none is distinct from an empty list, so a playlist without clips can be
    // told from one that has no cached list.
    [[nodiscard]] std::optional<QStringList> cachedMembers(const QString &name) const;
    void setPendingOpenPlaylist(const std::optional<QString> &name);
    [[nodiscard]] std::optional<QString> takePendingOpenPlaylist();

    // Reads.
    [[nodiscard]] QString displayName(const QString &name) const;
    [[nodiscard]] bool isPackPlaylist(const QString &name) const;
    [[nodiscard]] bool isDemoPlaylist(const QString &name) const;
    [[nodiscard]] bool isMutable(const QString &name) const;
    [[nodiscard]] bool hasOrigins() const { return !m_origins.empty(); }
    // Tests whether the lane has an entry, not what the entry holds: a lane stored with an empty
    // list still answers true.
    [[nodiscard]] bool isDemoSourced(const QString &lane) const { return m_demoSelections.contains(lane); }
    [[nodiscard]] QStringList demoSelectionFor() const;
    [[nodiscard]] bool mainPlaysPhoneDemoLibrary() const;
    [[nodiscard]] std::optional<std::int64_t> selectionClipCount(const QStringList &names) const;
    [[nodiscard]] bool actionOutcomeUnknown() const;
    void clearActionFailure();
    /// Puts back a failure kept across a later write, so that its text still explains the first one.
    void restoreActionFailure(std::optional<QString> failure, std::optional<FailureCause> cause);
    // True for an inferred rebuild as well, so use this rather than `rebuildIdFor` to tell a busy
    // lane from an idle one.
    [[nodiscard]] bool isRebuilding(const QString &lane) const { return m_rebuilds.contains(lane); }
    [[nodiscard]] bool vocalsLaneMatchesMain() const;
    [[nodiscard]] std::optional<QString> rebuildLabelFor(const QString &lane) const;
    /// The host's rebuild id of a lane in flight; none while inferred or idle.
    [[nodiscard]] std::optional<QString> rebuildIdFor(const QString &lane) const;

    // Lanes.
    QCoro::Task<bool> setPlaylists(QStringList names, QString lane);
    // These coroutines take their arguments by value so that the copies live in the coroutine
    // frame. A reference to a caller's temporary could dangle after the first suspension.
    QCoro::Task<bool> setMixSelection(QStringList names);
    QCoro::Task<bool> setMainSelection(QStringList names, bool forBoth = false);
    QCoro::Task<bool> setVocalsSelection(QStringList names);
    QCoro::Task<bool> setVocalsFollowMain();
    QCoro::Task<> reloadActiveLanes();
    /// Reads the follow choice once at start-up.
    void restoreSourcePrefs();

    // Members.
    QCoro::Task<std::optional<QStringList>> loadMembers(QString name);
    void invalidateMembers(const QString &name);

    // The eight edits; each answers whether the host took it. Replaceable, so a screen's tests can
    // script them.
    std::function<QCoro::Task<bool>(QString name)> createPlaylist;
    // Replace one of these only while no call to it is suspended. If the callable is a coroutine
    // lambda, its captures live in the function object rather than in the coroutine frame, and
    // assigning a new one destroys them.
    std::function<QCoro::Task<bool>(QString name, QString newName)> renamePlaylist;
    std::function<QCoro::Task<bool>(QString name)> deletePlaylist;
    std::function<QCoro::Task<bool>(QString name, QStringList clipIds)> reorderPlaylist;
    // Has the same signature as `reorderPlaylist`, so the compiler will not notice if the two are
    // swapped.
    std::function<QCoro::Task<bool>(QString name, QStringList clipIds)> updatePlaylistClips;
    std::function<QCoro::Task<bool>(QString name, QString clipId)> addClipToPlaylist;
    std::function<QCoro::Task<bool>(QString name, QString clipId)> removeClipFromPlaylist;
    std::function<QCoro::Task<bool>(QString name, QStringList clipIds)> createSnapshotPlaylist;
    /// Asks for the clip counts without waiting for them (the link routes the reply).
    void requestClipCounts();

    void resetForNewHost() override;
    void dispose();

signals:
    // Does not say what changed, so a listener has to read again the getters it depends on.
    void changed();

private:
    struct PoolRebuild
    {
        // Empty for a rebuild that was inferred and has no id from the host.
        std::optional<QString> id;
        std::optional<QStringList> target;
    };

    // The default repeats the 10'000 ms of `kDefaultTimeout` as a literal, so a change to one must
    // be made in the other too.
    QCoro::Task<json::object> send(json::object request,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));
    QCoro::Task<bool> mutate(json::object request, bool reload);
    void applyDemoSelection(const QString &lane, const QStringList &names);
    void recordActionFailure(const QString &label, const std::exception_ptr &failure);
    void persistFollow(bool value);
    void beginRebuild(const QString &lane, const std::optional<QString> &id, const std::optional<QStringList> &target,
                      bool quiet = false);
    // Erasing a lane that has no entry does nothing, so a repeated end is harmless. It neither
    // moves `m_rebuildEpoch` nor emits `changed()`, which is left to the caller.
    void endRebuild(const QString &lane) { m_rebuilds.erase(lane); }
    void setReadmitLine(std::int64_t n);
    void adoptNamesAndCount(const QString &lane, const std::optional<QStringList> &names,
                            std::optional<std::int64_t> count);
    // Any name other than exactly "vocals" selects the main list, so "Vocals" would write to main.
    // The maps keyed by lane do not fold names this way: `m_rebuilds` would keep "Vocals" as an
    // entry of its own.
    QStringList &laneList(const QString &lane) { return lane == u"vocals" ? m_vocalsSelection : m_mainSelection; }
    // Must choose by the same test as `laneList`, or a lane's names and count would drift apart.
    // It returns the optional itself, so a caller can also clear the count.
    std::optional<std::int64_t> &laneCount(const QString &lane)
    {
        return lane == u"vocals" ? m_vocalsCount : m_mainCount;
    }
    [[nodiscard]] QString reasonFor(const std::exception_ptr &failure) const;

    HostScope &m_scope;
    Clock &m_clock;
    PlaylistEngineCalls m_engine;
    // Null when the constructor's default is used, so check it before each use.
    Preferences *m_preferences;

    QStringList m_playlists;
    QStringList m_mainSelection;
    QStringList m_vocalsSelection;
    bool m_loading = false;
    bool m_loaded = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastActionFailure;
    // Kept separately from the text, though `restoreActionFailure` takes both. Update the two
    // together, or the cause will describe another failure than the text.
    std::optional<FailureCause> m_lastActionCause;
    std::optional<QString> m_pendingOpenPlaylist;
    std::map<QString, std::int64_t> m_clipCounts;
    std::map<QString, QStringList> m_membersCache;
    std::map<QString, QString> m_origins;
    std::map<QString, PackPlaylistLabel> m_packLabels;
    // Keyed by lane, and the presence of an entry is what marks a rebuild in flight, even if both
    // of its fields are empty.
    std::map<QString, PoolRebuild> m_rebuilds;
    std::int64_t m_rebuildEpoch = 0;
    std::optional<std::int64_t> m_readmitLine;
    std::unique_ptr<Timer> m_readmitTimer;
    // Empty until `setMixRunningCallback` supplies one, so test it before calling.
    std::function<bool()> m_readmitProbe;
    std::map<QString, QStringList> m_demoSelections;
    // `vocalsFollowMain()` returns this as it stands, so it answers true from construction until
    // something sets it otherwise.
    bool m_vocalsFollowMain = true;
    bool m_vocalsFollowKnown = false;
    std::optional<std::int64_t> m_mainCount;
    std::optional<std::int64_t> m_vocalsCount;
};
