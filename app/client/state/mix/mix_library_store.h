#pragma once

#include "models/failure_cause.h"
#include "models/mix/saved_mix.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"
#include "state/mix/single_timer.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class Clock;

/// The host's saved mixes for the home dashboard and the mix switcher, with loading and failure state.
/// App lifetime; UI thread; the settle re-runs run on the injected clock.
class MixLibraryStore : public QObject, public HostScopedStore, public link_neighbours::MixLibraryStore
{
    Q_OBJECT
public:
    MixLibraryStore(Clock &clock, HostScope &hostScope, FailureClassifier classify = {}, QObject *parent = nullptr);
    ~MixLibraryStore() override;

    /// The link's cause of a failed request (busy, held, timed out, connected or not).
    void setFailureClassifier(FailureClassifier classify) { m_classify = std::move(classify); }

    /// In the host's order.
    [[nodiscard]] const std::vector<SavedMix> &mixes() const { return m_mixes; }
    [[nodiscard]] bool loading() const { return m_loading; }
    /// The failure sentence, or the skipped-entries sentence after a success.
    [[nodiscard]] const std::optional<QString> &notice() const { return m_notice; }
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] bool loadedOnce() const { return m_loadedOnce; }

    /// Reads the list again; a time-out before the first read is retried after 2, 5 and 10 s.
    QCoro::Task<> refresh() override;
    void setListMixesCallback(std::function<QCoro::Task<json::object>()> listMixes) override;
    void resetForNewHost() override;
    void dispose();

signals:
    void changed();

private:
    [[nodiscard]] FailureCause causeOf(const std::exception_ptr &failure) const;
    void applyFailure(const std::exception_ptr &failure);
    void applyReply(const json::object &reply);
    /// False when the three re-runs are spent.
    bool scheduleRerun();
    void cancelRerun();

    Clock &m_clock;
    HostScope &m_hostScope;
    FailureClassifier m_classify;
    std::function<QCoro::Task<json::object>()> m_listMixes;
    std::vector<SavedMix> m_mixes;
    bool m_loading = false;
    std::optional<QString> m_notice;
    bool m_failed = false;
    bool m_loadedOnce = false;
    int m_rerunIndex = 0;
    SingleTimer m_rerun;
    bool m_disposed = false;
};
