/*
 * Offers a settings row that uninstalls the application through the monitor after a confirmation.
 * A click starts uninstallFlow(), which opens the dialog, waits for it to finish, reads the chosen
 * option from a dialog property and then awaits the monitor's command. The busy flag and the last
 * failure are the state that refresh() turns into the row's enabled state and an error notice, so
 * the flow calls refresh() after changing them.
 */
#include "widgets/engine/morvant_settings_section.h"

#include "kit/fatal_handler.h"
#include "services/morvant/morvant_copy.h"
#include "services/morvant/morvant_monitor.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

QDialog *openUninstallDialog(QWidget *parent)
{
    // This dialog is not set to delete itself on close, because the caller reads the checkbox
    // choice from it afterwards.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("uninstall-dialog"));
    dialog->setWindowTitle(QStringLiteral("Remove Tavolune and its engine?"));
    auto *column = new QVBoxLayout(dialog);
    QLabel *title = makePlainLabel(QStringLiteral("Remove Tavolune and its engine?"), dialog);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *inner = new QVBoxLayout(content);
    QLabel *stay = makePlainLabel(QStringLiteral("Your music files stay where they are."), content);
    stay->setWordWrap(true);
    inner->addWidget(stay);
    auto *removeData = new QCheckBox(QStringLiteral("Also remove library data"), content);
    removeData->setObjectName(QStringLiteral("uninstall-remove-data"));
    inner->addWidget(removeData);
    QLabel *note = makePlainLabel(
        QStringLiteral("This removes song analyses and library records, but not your music files, playlists, saved "
                       "mixes, recordings, setlists, the changes you made to songs or artwork. It can't be undone."),
        content);
    note->setWordWrap(true);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, Palette::muted);
    note->setPalette(palette);
    inner->addWidget(note);
    scroll->setWidget(content);
    column->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("uninstall-cancel"));
    QPushButton *confirm = buttons->addButton(QStringLiteral("Uninstall"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("uninstall-confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, removeData] {
        // The property must be set before accept(), which emits finished and so lets the waiting
        // flow go on to read it. Cancel leaves it unset, which reads as false.
        dialog->setProperty("removeLibraryData", removeData->isChecked());
        dialog->accept();
    });
    column->addWidget(buttons);
    // open() returns at once, so the result comes through the finished signal and not from this
    // function.
    dialog->open();
    return dialog;
}

MorvantSettingsSection::MorvantSettingsSection(MorvantMonitor *monitor, QWidget *parent)
    : QWidget(parent)
    , m_monitor(monitor)
{
    setObjectName(QStringLiteral("settings-uninstall-section"));
    // Without a monitor no row or column is created, and both pointers stay null. refresh() uses
    // the row unchecked, so it must not be called in this state.
    if (!monitor) {
        hide();
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_row = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Uninstall Tavolune…"), this);
    m_row->setObjectName(QStringLiteral("settings-uninstall"));
    m_row->setFlat(true);
    m_row->setStyleSheet(QStringLiteral("text-align: left;"));
    connect(m_row, &QPushButton::clicked, this, [this] { fireAndForget(uninstallFlow()); });
    m_column->addWidget(m_row);
    refresh();
}

void MorvantSettingsSection::refresh()
{
    m_row->setEnabled(!m_busy);
    // deleteLater() acts only once control is back in the event loop, so the old notice is hidden
    // first; otherwise it could show beside its replacement. Clearing the pointer keeps the next
    // refresh from touching a deleted widget.
    if (m_notice) {
        m_notice->hide();
        m_notice->deleteLater();
        m_notice = nullptr;
    }
    // The diagnostics are read from the monitor, so a stored failure is shown only while the
    // monitor exists.
    if (m_failure && m_monitor) {
        m_notice = new FailureNotice(helperCommandFailureText(m_failure->kind),
                                     helperDiagnostics(*m_monitor, m_failure),
                                     QStringLiteral("settings-uninstall-error"), Palette::failureText, 13, this);
        m_column->addWidget(m_notice);
    }
}

QCoro::Task<> MorvantSettingsSection::uninstallFlow()
{
    if (m_busy || !m_monitor)
        co_return;
    // The section can be destroyed during either wait below; self is checked after each one before
    // a member is touched.
    QPointer self(this);
    QPointer<QDialog> dialog = openUninstallDialog(this);
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog is a child of this section and goes away with it, so both pointers are tested.
    if (!self || !dialog)
        co_return;
    const bool removeLibraryData = dialog->property("removeLibraryData").toBool();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return;
    // The busy flag is set after confirmation, so cancelling leaves the row and any earlier error
    // as they were. Dropping the old failure here removes its notice while the new attempt runs.
    m_busy = true;
    m_failure.reset();
    refresh();
    const MorvantCommandOutcome outcome = co_await m_monitor->uninstall(removeLibraryData);
    if (!self)
        co_return;
    m_busy = false;
    // An empty outcome leaves no failure, so the refresh shows just the enabled row; otherwise it
    // builds a notice from the new failure.
    m_failure = outcome;
    refresh();
}
