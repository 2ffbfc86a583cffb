#pragma once

#include "models/library/query_clip_row.h"
#include "widgets/library/clip_detail_stores.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

/// The "Lyrics" block of the song detail: whether the song has lyrics, is getting them or failed,
/// with "Retry lyrics" where a retry can help. Follows the transcribe store live.
class LyricsStatusSection : public QWidget
{
    Q_OBJECT
public:
    LyricsStatusSection(ClipDetailStores stores, QueryClipRow row, DetailRefresh refresh, QWidget *parent = nullptr);

    [[nodiscard]] const QueryClipRow &row() const { return m_row; }
    /// Another song forgets the retry of the last one.
    void setRow(const QueryClipRow &row);
    QCoro::Task<> retry();

private:
    void onTranscribeChanged();
    void refresh();

    ClipDetailStores m_stores;
    QueryClipRow m_row;
    DetailRefresh m_refresh;
    bool m_busy = false;
    bool m_refreshedOnCompletion = false;
    QLabel *m_ring;
    QLabel *m_text;
    QPushButton *m_retry;
};
