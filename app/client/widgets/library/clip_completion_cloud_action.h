#pragma once

#include "kit/json.h"
#include "models/library/clip_completion.h"
#include "widgets/library/clip_detail_stores.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

class QPushButton;
class WebSocketService;
class QVBoxLayout;

/// Online preparation of one song: the upload estimate, the upload and the check for its result.
/// One per song: another song gets a new block.
class ClipCompletionCloudAction : public QWidget
{
    Q_OBJECT
public:
    ClipCompletionCloudAction(ClipDetailStores stores, QString clipId, QWidget *parent = nullptr);

    /// The record's request in flight; the block's own answers stay.
    void setPending(const std::optional<CompletionCloudPending> &pending);

    [[nodiscard]] bool busy() const { return m_busy; }
    QCoro::Task<> ask();
    QCoro::Task<> confirm();
    QCoro::Task<> check();

private:
    struct Estimate
    {
        bool eligible = false;
        bool alreadyPending = false;
        std::int64_t uploadBytes = 0;
        QStringList unmeasured;
    };

    using Send = std::function<QCoro::Task<json::object>(WebSocketService &link)>;
    /// One request of the block, busy while in flight; the reply when it succeeded, else none with
    /// the failure said (or nothing when the block went meanwhile).
    QCoro::Task<std::optional<json::object>> run(Send send);
    void rebuild();
    void scheduleRebuild();
    void setBusy(bool busy);
    void say(const QString &text, bool failure = false, const QString &details = {});
    void sayRowFailure(const json::object &row, const QString &fallback);
    [[nodiscard]] const json::object *rowFor(const json::object &reply) const;

    ClipDetailStores m_stores;
    QString m_clipId;
    std::optional<CompletionCloudPending> m_pending;
    bool m_busy = false;
    bool m_rebuildQueued = false;
    std::optional<Estimate> m_estimate;
    bool m_sent = false;
    std::optional<QString> m_outcome;
    bool m_failure = false;
    QString m_details;
    QWidget *m_body = nullptr;
};
