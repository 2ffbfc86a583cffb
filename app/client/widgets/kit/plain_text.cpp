/*
 * Makes labels, a text dialog and link-like buttons that show foreign text literally, with the
 * labels, including those in the dialog, all going through setPlainText.
 */
#include "widgets/kit/plain_text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QLabel *makePlainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setPlainText(label, text);
    return label;
}

QLabel *makeSelectableLabel(const QString &text, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

void setPlainText(QLabel *label, const QString &text)
{
    // A QLabel starts in AutoText, which guesses from the content whether it is rich text, so the
    // format is fixed before the text arrives.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QDialog *makeTextDialog(const QString &title, const QString &body, QWidget *parent, const QString &key,
                        const QString &closeKey)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(key);
    // Accepting the dialog also deletes it, so a caller must not use the pointer after it has
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = makePlainLabel(title, dialog);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    layout->addWidget(makeSelectableLabel(body, dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
    close->setObjectName(closeKey);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    return dialog;
}

// Each "&" is doubled in a copy of the text: "A & B" is stored as "A && B" and drawn with one "&".
QPushButton *linkButton(const QString &text, QWidget *parent)
{
    // A lone "&" would mark a shortcut and show as an underline ("Credits & licenses").
    auto *button = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Assistive technology still sees a button; the description adds that it acts as a link.
    button->setAccessibleDescription(QStringLiteral("link"));
    return button;
}
