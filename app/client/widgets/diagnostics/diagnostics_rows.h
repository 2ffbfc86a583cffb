#pragma once

#include "services/diagnostics/diagnostics_send.h"
#include "widgets/failures/failure_details.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class MixStore;
class OverlayLayer;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;

/// What the diagnostics, recording and feedback rows act through; the boot fills it once. A null
/// MixStore or an empty action turns the row that needs it off.
struct DiagnosticsScreenContext
{
    MixStore *mixStore = nullptr;
    OverlayLayer *overlay = nullptr;
    DiagnosticsTools tools;
    std::shared_ptr<DiagnosticsSaveDialog> saveDialog;
    std::function<QCoro::Task<boost::json::object>()> saveRecording;
    std::function<QCoro::Task<boost::json::object>(QString text, std::optional<QString> ref)> submitFeedback;
    SystemCopy copy;
    /// Times the messages of a screen that brings its own layer (the app menu's dialog); the system
    /// clock when null.
    Clock *clock = nullptr;
};

/// The process's one context for screens that cannot be handed one (the app menu's feedback dialog).
[[nodiscard]] DiagnosticsScreenContext &appDiagnosticsContext();

/// The save dialog of the desktop: a QFileDialog over the active window.
[[nodiscard]] std::shared_ptr<DiagnosticsSaveDialog> fileDialogSaveDialog();

/// The reference snack bar: "Diagnostics sent. Your reference code is …" with "Copy", 20 s.
void diagnosticRefSnackBar(OverlayLayer &overlay, const QString &ref, SystemCopy copy);

/// Sends diagnostics with snack bars around it; none when another such send is running.
QCoro::Task<std::optional<DiagnosticSendResult>> sendDiagnosticsAndReport(
    QPointer<OverlayLayer> overlay, std::function<QCoro::Task<DiagnosticSendResult>()> send, SystemCopy copy);
/// Whether a `sendDiagnosticsAndReport` is running in this process.
[[nodiscard]] bool diagnosticsSendInFlight();

/// A row shown only while this connection is the host's own.
class HostOnlyRow : public QWidget
{
    Q_OBJECT
public:
    HostOnlyRow(MixStore *mixStore, QWidget *parent);
    /// Shows only for the host's own connection, also when a container shows its children.
    void setVisible(bool visible) override;

private:
    [[nodiscard]] bool isHostConnection() const;
    void refreshVisibility();
    QPointer<MixStore> m_mixStore;
};

class SendDiagnosticsRow : public HostOnlyRow
{
    Q_OBJECT
public:
    SendDiagnosticsRow(DiagnosticsScreenContext context, std::function<void(QString ref)> onRef,
                       QWidget *parent = nullptr);

private:
    QCoro::Task<> send();
    void refresh();

    DiagnosticsScreenContext m_context;
    std::function<void(QString)> m_onRef;
    bool m_sending = false;
    std::optional<QString> m_lastRef;
    QPushButton *m_button;
    QWidget *m_refRow;
    QLabel *m_refLabel;
};

class SaveDiagnosticsRow : public HostOnlyRow
{
    Q_OBJECT
public:
    explicit SaveDiagnosticsRow(DiagnosticsScreenContext context, QWidget *parent = nullptr);

private:
    QCoro::Task<> save();

    DiagnosticsScreenContext m_context;
    QPushButton *m_button;
};

class SaveRecordingSection : public HostOnlyRow
{
    Q_OBJECT
public:
    explicit SaveRecordingSection(DiagnosticsScreenContext context, QWidget *parent = nullptr);

private:
    QCoro::Task<> save();

    DiagnosticsScreenContext m_context;
    QPushButton *m_button;
};

/// Sends a note to the maker through the engine, with the last diagnostics reference when asked.
class FeedbackRow : public HostOnlyRow
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxNoteBytes = 8192;

    explicit FeedbackRow(DiagnosticsScreenContext context, std::optional<QString> ref = std::nullopt,
                         QWidget *parent = nullptr);

private:
    QCoro::Task<> send();
    void refresh();

    DiagnosticsScreenContext m_context;
    std::optional<QString> m_ref;
    bool m_sending = false;
    bool m_hasText = false;
    QPlainTextEdit *m_text;
    QCheckBox *m_attach = nullptr;
    QPushButton *m_button;
    QLabel *m_empty;
};

/// "Getting started" and "Help and support", with the address to copy when the browser cannot open.
class SupportSettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit SupportSettingsSection(QWidget *parent = nullptr);

private:
    void openPage(int index);

    QWidget *m_hints[2];
    QLabel *m_addresses[2];
};
