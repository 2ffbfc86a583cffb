#pragma once

#include "kit/json.h"
#include "models/failure_cause.h"
#include "models/library/clip_features.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/// The library as the engine last sent it with features, the song whose detail is open, and the
/// optimistic curation writes made from that detail.
class LibraryStore : public QObject, public HostScopedStore, public link_neighbours::LibraryStore
{
    Q_OBJECT
public:
    /// Each song is shared between lists, so a curation write copies pointers, not songs.
    using ClipList = std::vector<std::shared_ptr<const ClipFeatures>>;
    using Clips = std::shared_ptr<const ClipList>;
    using Sender = std::function<QCoro::Task<json::object>()>;

    explicit LibraryStore(HostScope &scope, QObject *parent = nullptr);

    /// How a failed write is worded; unset, every failure is unexplained.
    void setFailureClassifier(FailureClassifier classify) { m_classify = std::move(classify); }

    /// A value that is not a list only notifies. Throws `std::runtime_error` when a clip carries a
    /// mistyped identity; nothing changes then.
    void replaceFromWire(const json::value &clips, std::optional<std::int64_t> totalInLibrary) override;
    void recordLoadFailure(const QString &text) override;

    /// Never changed once handed out.
    [[nodiscard]] Clips clips() const { return m_clips; }
    [[nodiscard]] std::int64_t totalInLibrary() const { return m_totalInLibrary; }
    [[nodiscard]] std::int64_t loadGeneration() const { return m_loadGeneration; }
    [[nodiscard]] const std::optional<QString> &selectedClipId() const { return m_selectedClipId; }
    [[nodiscard]] const std::optional<FailureCause> &curationFailureCause() const { return m_failureCause; }
    [[nodiscard]] std::optional<ClipFeatures> clipById(const QString &clipId) const;
    [[nodiscard]] std::optional<ClipFeatures> selectedClip() const;
    void setSelectedClipId(const std::optional<QString> &clipId);

    QCoro::Task<bool> setClipTags(QString clipId, QStringList tags,
                                  std::function<QCoro::Task<json::object>(QString, QStringList)> sender);
    /// None clears the rating and is sent as null.
    QCoro::Task<bool> setClipRating(QString clipId, std::optional<std::int64_t> rating,
                                    std::function<QCoro::Task<json::object>(QString, json::value)> sender);
    QCoro::Task<bool> setClipMetadataEdit(QString clipId, json::object edits,
                                          std::function<QCoro::Task<json::object>(QString, json::object)> sender);

    void clearCurationError() { m_failureCause.reset(); }
    void clear();
    void resetForNewHost() override;

signals:
    void changed();

private:
    QCoro::Task<bool> curationWrite(QString clipId, std::function<ClipFeatures(const ClipFeatures &)> change,
                                    Sender send);
    [[nodiscard]] std::optional<std::size_t> indexOf(const QString &clipId) const;
    void replaceAt(std::size_t index, ClipFeatures clip);

    HostScope &m_scope;
    FailureClassifier m_classify;
    Clips m_clips = std::make_shared<const ClipList>();
    std::int64_t m_totalInLibrary = 0;
    std::int64_t m_loadGeneration = 0;
    std::optional<QString> m_selectedClipId;
    std::optional<FailureCause> m_failureCause;
};
