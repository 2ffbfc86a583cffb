/*
 * Shows a directory chooser and suspends until it finishes, so the caller's event loop keeps
 * running. Without a QApplication it reports Unavailable before any widget is made. An accepted,
 * non-empty choice gives a Folder outcome with its path, and every other ending gives a
 * default-constructed outcome.
 */
#include "folder_picker/dialog_folder_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

QCoro::Task<FolderPickOutcome> DialogFolderPicker::pickFolder(QString startFolder)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        co_return FolderPickOutcome{
            FolderPickOutcome::Kind::Unavailable, {}, QString::fromUtf8("no window system"), {}};

    QPointer<QFileDialog> dialog = new QFileDialog(m_parent);
    dialog->setObjectName(QString::fromUtf8("folder-picker-dialog"));
    // Closing must not delete the dialog, because selectedFiles() is read from it after the await.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // The toolkit's own dialog behaves the same on every desktop and under test.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::DontResolveSymlinks, true);
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    dialog->open();

    const auto result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    // A parent destroyed during the await takes the dialog with it, which leaves the QPointer
    // null.
    if (!dialog)
        co_return FolderPickOutcome{};
    QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty())
        co_return FolderPickOutcome{};
    co_return FolderPickOutcome{FolderPickOutcome::Kind::Folder, chosen.first(), {}, {}};
}
