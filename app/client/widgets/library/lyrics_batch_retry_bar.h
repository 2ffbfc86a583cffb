#pragma once

#include "kit/json.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class BatchLyricsRetryController;
class Clock;
class LibraryFilterStore;
class QLabel;
class QPushButton;
class QueryLibraryStore;
class TranscribeStore;

/// Under the list's summary while the list shows lyrics issues: retry every listed song whose lyrics
/// failed, one after another, with the progress and a way to stop.
class LyricsBatchRetryBar : public QWidget
{
    Q_OBJECT
public:
    struct Stores
    {
        LibraryFilterStore *filter = nullptr;
        QPointer<QueryLibraryStore> list;
        TranscribeStore *transcribe = nullptr;
        Clock *clock = nullptr;
        std::function<QCoro::Task<json::object>(QString clipId)> requestTranscribe;
    };

    explicit LyricsBatchRetryBar(Stores stores, QWidget *parent = nullptr);
    ~LyricsBatchRetryBar() override;

    QCoro::Task<> run(QStringList clipIds);

private:
    void refresh();
    void stop();

    Stores m_stores;
    QPointer<BatchLyricsRetryController> m_controller;
    QPushButton *m_retry = nullptr;
    QLabel *m_capNote = nullptr;
    QLabel *m_progress = nullptr;
    QPushButton *m_stop = nullptr;
};
