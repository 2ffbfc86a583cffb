/*
 * Turns the closing of a dialog into an awaitable result, kept in shared storage that outlives the
 * dialog.
 */
#include "widgets/kit/dialog_wait.h"

#include <qcoro/qcorosignal.h>
#include <QDialog>
#include <QPointer>

#include <memory>

QCoro::Task<int> openAndWait(QDialog *dialog)
{
    QPointer<QDialog> guarded(dialog);
    auto result = std::make_shared<int>(QDialog::Rejected);
    // Connected before the wait, so the code is stored first.
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int code) { *result = code; });
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    if (guarded)
        guarded->deleteLater();
    co_return *result;
}
