#pragma once

#include "kit/one_shot.h"
#include "models/collection_state.h"
#include "models/failure_cause.h"
#include "models/library/clip_item.h"
#include "models/mix/request_records.h"
#include "state/host_scope.h"
#include "state/mix/single_timer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Clock;

/// The link calls the request store makes; an empty one fails like a request that could not be sent.
struct RequestLinkCalls
{
    /// "get_request_page_state", chunks reassembled.
    std::function<QCoro::Task<json::object>()> getRequestPageState;
    std::function<QCoro::Task<CollectionState>(QString collection)> getCollectionState;
    std::function<QCoro::Task<QStringList>(QString collection)> getRequests;
    /// Both fail with the engine's refusal when it does not answer "success".
    std::function<QCoro::Task<QStringList>(QString clipId, QString collection)> addRequest;
    std::function<QCoro::Task<QStringList>(QString clipId, QString collection)> removeRequest;
};

/// The client's copy of the song requests of both lanes: which songs of each pool are requested,
/// what the engine says of each request, and whether each pool is loaded. App lifetime; UI thread.
/// Loads never overlap: one asked for during a load makes exactly one more afterwards.
class RequestStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    RequestStore(Clock &clock, HostScope &hostScope, FailureClassifier classify = {}, QObject *parent = nullptr);
    ~RequestStore() override;

    void setLinkCalls(RequestLinkCalls calls) { m_calls = std::move(calls); }
    void setFailureClassifier(FailureClassifier classify) { m_classify = std::move(classify); }
    /// The tutorial's record of a gesture; empty means none.
    std::function<void(const QString &gesture)> recordTutorialGesture;

    // All four lists are kept sorted by display title.
    [[nodiscard]] const std::vector<ClipItem> &mainSongs() const { return m_main.songs; }
    [[nodiscard]] const std::vector<ClipItem> &mainRequests() const { return m_main.requests; }
    [[nodiscard]] const std::vector<ClipItem> &vocalSongs() const { return m_vocals.songs; }
    [[nodiscard]] const std::vector<ClipItem> &vocalRequests() const { return m_vocals.requests; }
    [[nodiscard]] bool mainPoolLoaded() const { return m_main.poolLoaded; }
    [[nodiscard]] bool vocalsPoolLoaded() const { return m_vocals.poolLoaded; }
    /// The first load (since start or the last host change) runs.
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    /// A failed load while nothing was loaded yet.
    [[nodiscard]] const std::optional<QString> &loadError() const { return m_loadError; }
    /// A failed reload or toggle once something is loaded.
    [[nodiscard]] const std::optional<QString> &transientError() const { return m_transientError; }
    [[nodiscard]] const std::map<QString, RequestFulfilledEvent> &fulfilledEvents() const { return m_fulfilled; }
    [[nodiscard]] int poolRetryCount() const { return m_poolRetries; }

    /// Completes when the load, and the one more it may lead to, is over; never fails.
    QCoro::Task<> loadAll();
    /// The Requests tab was tapped: a load unless one is loading already.
    void ensureFreshOnOpen();
    void attachSurface();
    void detachSurface();
    /// Lane "main" toggles in the main lists, any other in the vocals lists. Optimistic: the song
    /// moves at once and moves back when the engine refuses.
    QCoro::Task<> toggleRequest(QString clipId, QString lane);
    void clearTransientError();
    void onRequestStateChanged();
    void recordFulfilledEvent(const QString &lane, const QString &clipId, std::optional<double> fulfilledAt);
    void resetForNewHost() override;
    void dispose();

signals:
    void changed();

private:
    struct Lane
    {
        std::vector<ClipItem> songs;
        std::vector<ClipItem> requests;
        bool poolLoaded = true;
    };

    void notify();
    QCoro::Task<> runLoadAll(std::shared_ptr<OneShot<bool>> done);
    QCoro::Task<> loadAllOnce();
    /// False when the host changed meanwhile.
    QCoro::Task<bool> legacyLoad(HostTicket ticket);
    void schedulePoolRetryIfNeeded();
    [[nodiscard]] FailureCause causeOf(const std::exception_ptr &failure) const;

    Clock &m_clock;
    HostScope &m_hostScope;
    FailureClassifier m_classify;
    RequestLinkCalls m_calls;

    Lane m_main;
    Lane m_vocals;
    /// Raised whenever the lists are replaced, so a late toggle does not move songs in new lists.
    std::int64_t m_listsGeneration = 0;
    bool m_loading = false;
    bool m_loaded = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_transientError;

    std::shared_ptr<OneShot<bool>> m_inFlight;
    bool m_rerun = false;
    int m_surfaces = 0;
    bool m_stale = false;
    int m_poolRetries = 0;
    SingleTimer m_poolRetry;
    bool m_disposed = false;
    std::map<QString, RequestFulfilledEvent> m_fulfilled;
};
