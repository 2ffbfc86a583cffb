/*
 * Drives the folder dialog the way a user would and checks the outcome the picker's task yields,
 * then checks folderExists on its own. A pick is started, the event loop flushed so the dialog
 * appears, the dialog accepted or rejected, and only then is the task waited for.
 */
#include "folder_picker/dialog_folder_picker.h"

#include "support/widgets/widget_harness.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QFileDialog *openDialog()
{
    // Matching the object name and visibility keeps other file dialogs, or one already closed,
    // from being taken for the picker's.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(w);
            dialog && dialog->objectName() == QLatin1String("folder-picker-dialog") && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(DialogFolderPicker, OpensAtTheStartFolderAndAnswersThePick)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("start/Music")));
    const QString start = root.filePath(QStringLiteral("start"));
    const QString chosen = root.filePath(QStringLiteral("start/Music"));

    DialogFolderPicker picker;
    // The task is kept and not waited for yet: waitFor blocks until it finishes, and it cannot
    // finish before the dialog is answered.
    auto task = picker.pickFolder(start);
    WidgetHarness::flush();
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Canonical paths are compared because a temporary directory may be reached through a symbolic
    // link, which makes equal folders differ as text.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(start).canonicalPath());
    // The user opens the folder and takes it.
    dialog->setDirectory(chosen);
    // QFileDialog::accept is protected, so it is called by name through the meta-object. The
    // reject used for cancelling is public.
    QMetaObject::invokeMethod(dialog, "accept");
    const FolderPickOutcome outcome = QCoro::waitFor(std::move(task));
    EXPECT_EQ(outcome.kind, FolderPickOutcome::Kind::Folder);
    EXPECT_EQ(QDir(outcome.folder).canonicalPath().toStdString(), QDir(chosen).canonicalPath().toStdString());
    EXPECT_TRUE(folderExists(outcome.folder));
}

TEST(DialogFolderPicker, CancelAnswersNothing)
{
    DialogFolderPicker picker;
    auto task = picker.pickFolder(QString());
    WidgetHarness::flush();
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    // Cancelling has an outcome kind of its own, so callers need not read meaning into an empty
    // folder.
    EXPECT_EQ(QCoro::waitFor(std::move(task)).kind, FolderPickOutcome::Kind::Nothing);
}

TEST(FolderExists, OnlyAnExistingFolder)
{
    QTemporaryDir root;
    QFile file(root.filePath(QStringLiteral("a.mp3")));
    // Opening for writing creates the file on disk, so the check below is refused for being a file
    // and not for being absent.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(folderExists(root.path()));
    EXPECT_FALSE(folderExists(file.fileName()));
    EXPECT_FALSE(folderExists(root.filePath(QStringLiteral("gone"))));
    EXPECT_FALSE(folderExists(QString()));
}

} // namespace
