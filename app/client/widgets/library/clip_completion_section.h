#pragma once

#include "models/library/clip_completion.h"
#include "models/library/clip_completion_texts.h"
#include "widgets/library/clip_detail_stores.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QVBoxLayout;

/// "Mashup preparation": which steps of a song are done, where the rest is prepared, why it is on
/// hold and the words this client did not recognise. Shows nothing while not visible.
class ClipCompletionSection : public QWidget
{
    Q_OBJECT
public:
    explicit ClipCompletionSection(ClipDetailStores stores, QWidget *parent = nullptr);

    void setRecord(bool isSpeech, const QString &clipId, const std::optional<ClipCompletion> &completion, bool visible);

    [[nodiscard]] static QString rowKey(const QString &row) { return QStringLiteral("clip_completion_row_") + row; }
    [[nodiscard]] static CompletionTime timeOf(const ClipDetailStores &stores);

private:
    void rebuild();
    void addChecklist(QVBoxLayout *column, const ClipCompletion &completion);

    ClipDetailStores m_stores;
    bool m_isSpeech = false;
    QString m_clipId;
    std::optional<ClipCompletion> m_completion;
    bool m_visible = false;
    QWidget *m_body = nullptr;
    /// Kept across rebuilds for the same song, so its answers and "sent" survive a new record.
    QPointer<QWidget> m_cloud;
};
