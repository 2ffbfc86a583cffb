#pragma once

#include "kit/json.h"
#include "services/diagnostics/diagnostics_send.h"
#include "state/mix/setlist_export.h"
#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/failures/failure_details.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class BottomSheet;
class MixStore;
class Preferences;
class QPushButton;

/// What the setlist row and its sheets act through; an empty member falls back to the desktop's
/// own (the clipboard, a file dialog, the explanation dialog).
struct SetlistExportContext
{
    MixStore *mixStore = nullptr;
    /// "export_setlist"; throws the link's request failures.
    std::function<QCoro::Task<json::object>()> exportSetlist;
    /// Where dismissed host-your-own offers are kept; null: the offer never shows.
    Preferences *preferences = nullptr;
    std::shared_ptr<DiagnosticsSaveDialog> saveDialog;
    SystemCopy copy;
    std::function<void(QWidget *context)> tellMeMore;
};

/// The save dialog "Share…" opens: a QFileDialog in save mode, opened with `open()`, at
/// "Setlist.md" in the documents folder, showing Markdown files.
[[nodiscard]] std::shared_ptr<DiagnosticsSaveDialog> setlistSaveDialog();

/// The host's "Export setlist" button with its note; empty for a guest.
class ExportSetlistRow : public HostOnlyRow
{
    Q_OBJECT
public:
    explicit ExportSetlistRow(SetlistExportContext context, QWidget *parent = nullptr);
    [[nodiscard]] bool exporting() const { return m_exporting; }

private:
    QCoro::Task<> onExportTap();
    void refresh();

    SetlistExportContext m_context;
    bool m_exporting = false;
    QPushButton *m_button;
};

/// The "Setlist saved" sheet: where it went, copy as Markdown or plain text, share, and the
/// host-your-own offer for a newly saved file.
BottomSheet *showSetlistExportSheet(QWidget *context, const SetlistExport &setlist, const SetlistExportContext &tools);
/// The "Couldn't export the setlist" sheet with the details closed.
BottomSheet *showSetlistExportErrorSheet(QWidget *context, const QString &details);
