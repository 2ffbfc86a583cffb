#pragma once

#include <qcoro/qcorotask.h>

class QDialog;

/// Opens `dialog` window-modal and waits until it closes; answers its result code, or
/// `QDialog::Rejected` when it went away without one. The dialog is deleted only after the caller
/// resumed: the resume is queued on the dialog, and a dialog deleted as it closes would drop it, so
/// the caller would wait for ever. It must not delete itself on close. The caller may still read
/// the dialog right after the wait.
QCoro::Task<int> openAndWait(QDialog *dialog);
