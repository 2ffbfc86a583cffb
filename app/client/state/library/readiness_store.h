#pragma once

#include "kit/json.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

/// A readiness reply or rollup this client refuses to read.
class ReadinessFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ReadinessRollup
{
    int total = 0;
    int metadataReady = 0;
    int mixReady = 0;
    int lyricsComplete = 0;
    int lyricsPending = 0;
    int lyricsFailed = 0;
    int errored = 0;
    std::optional<int> mainReady;
    bool ready = false;
    bool warming = false;
    std::map<QString, bool> clipMixReady;

    bool operator==(const ReadinessRollup &) const = default;
};

/// The host's library readiness rollup and each song's mix-ready flag. A malformed count stops an
/// ingest at that key: the counts before it stay written and nobody is notified. App lifetime; UI
/// thread.
class ReadinessStore : public QObject, public HostScopedStore, public link_neighbours::ReadinessStore
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const ReadinessRollup &rollup() const { return m_rollup; }

    /// A "get_readiness" reply or the boot state's band; throws `ReadinessFormatError`.
    void ingestReadinessReply(const json::object &reply) override;
    /// The `readiness` object of a "readiness_snapshot" push; throws `ReadinessFormatError`.
    void ingestRollupSnapshot(const json::object &readiness) override;
    void ingestLibraryReadiness(const std::vector<json::object> &rows) override;
    void reset();
    void resetForNewHost() override { reset(); }

signals:
    void changed();

private:
    void readCount(const json::object &readiness, const char *key, int ReadinessRollup::*field);
    void readMainReady(const json::object &readiness);

    ReadinessRollup m_rollup;
};
