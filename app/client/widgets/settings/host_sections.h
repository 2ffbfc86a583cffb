/*
 * Declares the settings widgets that act on the engine for a host connection. They keep the link
 * and the mix store in QPointers, because both belong to others and can vanish while a coroutine
 * is suspended. Their layouts are filled from the flags and values below, so a changed field shows
 * only after the next refresh.
 */
#pragma once

#include "kit/json.h"
#include "widgets/settings/settings_context.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

class Clock;
class MixStore;
class QVBoxLayout;
class RefetchOnReconnect;
class WebSocketService;

/// "Save and send": recording, setlist, diagnostics and feedback, for the host's own connection.
class SessionSection : public QWidget
{
    Q_OBJECT
public:
    explicit SessionSection(const SettingsContext &context, QWidget *parent = nullptr);
    // Empty until a diagnostics send has delivered its reference code; kept across rebuilds, so a
    // new feedback row gets it again.
    [[nodiscard]] const std::optional<QString> &lastRef() const { return m_lastRef; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void rebuildFeedback();
    [[nodiscard]] DiagnosticsScreenContext diagnostics() const;

    SettingsContext m_context;
    QPointer<MixStore> m_mix;
    std::optional<QString> m_lastRef;
    QVBoxLayout *m_column;
    QPointer<QWidget> m_body;
    QPointer<QWidget> m_feedback;
    // Host status at the last rebuild, compared on store changes to spot a flip.
    bool m_wasHost = false;
    bool m_builtWithOverlay = false;
};

/// "Output": the audio device the engine plays to, and "Reconnect audio".
class AudioOutputRow : public QWidget
{
    Q_OBJECT
public:
    AudioOutputRow(const SettingsContext &context, QWidget *parent = nullptr);
    [[nodiscard]] bool reconnecting() const { return m_reconnecting; }
    [[nodiscard]] const std::optional<QString> &deviceName() const { return m_device; }

private:
    QCoro::Task<> readRow();
    QCoro::Task<> reconnect();
    void apply(const json::object &health);
    void refresh();

    QPointer<WebSocketService> m_link;
    QPointer<MixStore> m_mix;
    // Not owned; the system clock when the context brings none.
    Clock *m_clock;
    RefetchOnReconnect *m_refetch;
    // True after any finished read by readRow, even a failed one; m_failed tells the two apart.
    bool m_loaded = false;
    bool m_failed = false;
    bool m_reconnecting = false;
    bool m_degraded = false;
    bool m_recovering = false;
    std::optional<QString> m_device;
    QVBoxLayout *m_column;
};

/// "Host controls": a switch for each of the engine's background programs, and the output row.
class OperatorSettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit OperatorSettingsSection(const SettingsContext &context, QWidget *parent = nullptr);

private:
    QCoro::Task<> readRow();
    QCoro::Task<> toggle(QString worker, bool on);
    void refresh();
    [[nodiscard]] bool isHost() const;
    [[nodiscard]] std::optional<bool> running(const QString &worker) const;
    void setRunning(const QString &worker, bool on);

    QPointer<WebSocketService> m_link;
    QPointer<MixStore> m_mix;
    RefetchOnReconnect *m_refetch;
    // Worker name and running state, in the order of the rows on screen.
    std::vector<std::pair<QString, bool>> m_workers;
    bool m_loaded = false;
    bool m_failed = false;
    // Workers with a start or stop request pending. Keyed by name, so one busy worker does not
    // lock the switches of the others.
    QSet<QString> m_inProgress;
    QVBoxLayout *m_column;
    QWidget *m_rows;
    QVBoxLayout *m_rowsColumn;
    QWidget *m_failureLine;
    bool m_wasHost = false;
};
