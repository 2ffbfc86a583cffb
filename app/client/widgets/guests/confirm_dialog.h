#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

/// A yes/no question: its title, body and the two buttons with their keys.
struct ConfirmDialogSpec
{
    QString key;
    QString title;
    QString body;
    QString cancelText = QStringLiteral("Cancel");
    QString cancelKey;
    QString confirmText;
    QString confirmKey;
    /// The confirm button reads in red.
    bool destructive = false;
};

/// The modal dialog of `spec` over `over`'s window, opened with `open()`; it deletes itself when it
/// closes. It belongs to the window, not to `over`, so it outlives a part that goes meanwhile.
[[nodiscard]] QDialog *openConfirmDialog(QWidget *over, const ConfirmDialogSpec &spec);

/// Opens the dialog and answers when it closes: true only for the confirm button; "Cancel", Escape,
/// closing it and a window that goes all answer false. The caller checks that it still exists.
QCoro::Task<bool> askToConfirm(QWidget *over, ConfirmDialogSpec spec);
