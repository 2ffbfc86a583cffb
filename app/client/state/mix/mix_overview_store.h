#pragma once

#include "models/failure_cause.h"
#include "models/mix/mix_overview.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

/// What the engine last said it applied of a section's selected vocals.
struct AppliedVocals
{
    std::vector<std::int64_t> mashIndices;
    bool fallbackToDefault = false;
    std::optional<QString> warning;
    bool operator==(const AppliedVocals &) const = default;
};

/// The alternatives panel the overview carries for a screen that opens one (none does yet).
struct OverviewAlternativesPanel
{
    std::optional<json::object> target;
    std::vector<json::object> alternatives;
    bool loading = false;
    std::optional<QString> error;
    std::int64_t generation = 0;
};

/// The engine's overview of the whole mix per section, with the error texts of a failed read.
/// App lifetime; the link binds its calls, clears it on a mix switch and routes its push here.
class MixOverviewStore : public QObject, public HostScopedStore, public link_neighbours::MixOverviewStore
{
    Q_OBJECT
public:
    explicit MixOverviewStore(HostScope &hostScope, FailureClassifier classify = {}, QObject *parent = nullptr);

    void setFailureClassifier(FailureClassifier classify) { m_classify = std::move(classify); }

    [[nodiscard]] const std::vector<CompsegOverviewData> &overview() const { return m_overview; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    /// A refresh failed while an earlier overview is still held.
    [[nodiscard]] bool stale() const { return m_stale; }
    [[nodiscard]] std::optional<std::int64_t> currentCompsegIndex() const { return m_currentIndex; }
    [[nodiscard]] const std::map<std::int64_t, std::vector<std::int64_t>> &selectedVocals() const
    {
        return m_selectedVocals;
    }
    [[nodiscard]] const std::map<std::int64_t, AppliedVocals> &appliedVocals() const { return m_appliedVocals; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const QString &errorDetails() const { return m_errorDetails; }
    [[nodiscard]] const OverviewAlternativesPanel &alternativesPanel() const { return m_panel; }
    [[nodiscard]] bool fetchBound() const { return bool(m_callbacks.getMixOverview); }
    [[nodiscard]] int watcherCount() const override { return m_watchers; }

    void bindWebSocketCallbacks(link_neighbours::MixOverviewCallbacks callbacks) override;
    /// The reply, or none when nothing was received or the host changed meanwhile. Never throws.
    QCoro::Task<std::optional<json::object>> fetchMixOverview();
    QCoro::Task<> requestMixOverview() override;
    void applyMixOverviewPayload(const json::object &reply);
    void onSelectedVocalsApplied(const json::object &push) override;
    void clearForMixSwitch() override;
    void closeAlternativesPanel();
    void resetForNewHost() override;

signals:
    void changed();

private:
    void failRefresh(const QString &error, const QString &details);
    void clearTimeline();

    HostScope &m_hostScope;
    FailureClassifier m_classify;
    link_neighbours::MixOverviewCallbacks m_callbacks;
    int m_watchers = 0;
    std::vector<CompsegOverviewData> m_overview;
    bool m_loaded = false;
    bool m_stale = false;
    /// Before any overview the current section reads 3; every clear sets it to none.
    std::optional<std::int64_t> m_currentIndex = 3;
    std::map<std::int64_t, std::vector<std::int64_t>> m_selectedVocals;
    std::map<std::int64_t, AppliedVocals> m_appliedVocals;
    std::optional<QString> m_error;
    QString m_errorDetails;
    OverviewAlternativesPanel m_panel;
};

/// "Artist — Title" of a clip from the overview's directory; the placeholder rules without an artist.
[[nodiscard]] QString overviewLabelFor(const QString &clipId, const std::map<QString, json::object> &directory);
