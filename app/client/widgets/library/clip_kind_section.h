#pragma once

#include "models/library/query_clip_row.h"
#include "widgets/library/clip_detail_stores.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

/// "Plays as": whether a song plays as a song or as speech, written with "set_clip_kind". One per
/// song: another song gets a new section.
class ClipKindSection : public QWidget
{
    Q_OBJECT
public:
    ClipKindSection(ClipDetailStores stores, QueryClipRow row, DetailRefresh onChanged, QWidget *parent = nullptr);

    [[nodiscard]] const QString &clipId() const { return m_row.clipId; }
    [[nodiscard]] const QString &kind() const { return m_kind; }
    [[nodiscard]] bool busy() const { return m_busy; }
    /// The row as the list has it now; ignored while a change is in flight.
    void setRow(const QueryClipRow &row);
    QCoro::Task<> change(QString kind);

private:
    void refresh();

    ClipDetailStores m_stores;
    QueryClipRow m_row;
    DetailRefresh m_onChanged;
    QString m_kind;
    bool m_busy = false;
    std::optional<QString> m_error;
    QWidget *m_block;
    QPushButton *m_song;
    QPushButton *m_speech;
    QLabel *m_help;
    QLabel *m_errorLabel;
};
