#pragma once

#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// Text from outside (titles, engine and supervisor messages, failure details) must never be read as
// rich text: a title holding "<img src=…>" would otherwise load and draw markup. Every label and dialog
// that shows such text is made here.

/// A label that shows `text` verbatim.
[[nodiscard]] QLabel *makePlainLabel(const QString &text, QWidget *parent = nullptr);
/// A verbatim label whose text the user can select and copy (no cursor).
[[nodiscard]] QLabel *makeSelectableLabel(const QString &text, QWidget *parent = nullptr);
/// A flat button announced as a link, with the pointing hand; `text` shows verbatim.
[[nodiscard]] QPushButton *linkButton(const QString &text, QWidget *parent = nullptr);
/// Puts the label into plain-text mode and sets `text`.
void setPlainText(QLabel *label, const QString &text);

/// A modal dialog titled `title` with `body` as selectable plain text and one "Close" action. Not yet
/// open: the caller opens it with `open()` (or through a navigator). Deletes itself when closed.
[[nodiscard]] QDialog *makeTextDialog(const QString &title, const QString &body, QWidget *parent,
                                      const QString &key = {}, const QString &closeKey = {});
