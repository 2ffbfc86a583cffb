/*
 * Opens a yes/no dialog from a spec and, for coroutine callers, turns its closing into a bool.
 * askToConfirm builds on openConfirmDialog: it opens the dialog, then waits on a one-shot answer
 * that the dialog's signals settle.
 */
#include "widgets/guests/confirm_dialog.h"

#include "kit/one_shot.h"
#include "widgets/account/page_parts.h"
#include "widgets/style/palette.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QDialog *openConfirmDialog(QWidget *over, const ConfirmDialogSpec &spec)
{
    // A null `over` is accepted and gives a dialog without a parent window.
    auto *dialog = new QDialog(over ? over->window() : nullptr);
    dialog->setObjectName(spec.key);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(spec.title);
    auto *column = new QVBoxLayout(dialog);
    QLabel *title = wrappedLabel(spec.title, dialog);
    title->setFont(scaledFont(title->font(), 1.2, true));
    column->addWidget(title);
    column->addWidget(wrappedLabel(spec.body, dialog));
    // The answers in a fixed order, "Cancel" first: a button box would take the platform's order.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(spec.cancelText, dialog);
    cancel->setObjectName(spec.cancelKey);
    auto *confirm = new QPushButton(spec.confirmText, dialog);
    confirm->setObjectName(spec.confirmKey);
    if (spec.destructive) {
        QPalette red = confirm->palette();
        red.setColor(QPalette::ButtonText, Palette::failureText);
        confirm->setPalette(red);
    }
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // open() returns at once, so a caller can still connect to `finished` before the user answers.
    dialog->open();
    return dialog;
}

QCoro::Task<bool> askToConfirm(QWidget *over, ConfirmDialogSpec spec)
{
    // Shared by this coroutine and both handlers, so it stays valid whichever of them goes first.
    auto answer = std::make_shared<OneShot<bool>>();
    QDialog *dialog = openConfirmDialog(over, spec);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answer](int result) { answer->settle(result == QDialog::Accepted); });
    // Covers a dialog destroyed without finishing, for example along with its parent window, where
    // the wait would otherwise never end. After a normal close this runs too, later than
    // `finished`, so the first answer has to be the one that counts.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->settle(false); });
    const bool yes = co_await *answer;
    co_return yes;
}
