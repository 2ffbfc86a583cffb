#pragma once

#include "models/morvant_status.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class MorvantMonitor;
class QDialog;
class QPushButton;
class QVBoxLayout;

/// Opens the uninstall confirmation over `parent`. On "Uninstall" it finishes accepted with the
/// "Also remove library data" choice in its property "removeLibraryData"; the caller deletes it.
QDialog *openUninstallDialog(QWidget *parent);

/// The settings row from which the user removes the application and its engine through the
/// monitor. Without a monitor it takes no space.
class MorvantSettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit MorvantSettingsSection(MorvantMonitor *monitor, QWidget *parent = nullptr);

private:
    QCoro::Task<> uninstallFlow();
    void refresh();

    QPointer<MorvantMonitor> m_monitor;
    bool m_busy = false;
    std::optional<MorvantException> m_failure;
    QPushButton *m_row = nullptr;
    QWidget *m_notice = nullptr;
    QVBoxLayout *m_column = nullptr;
};
