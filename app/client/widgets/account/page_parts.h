#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The small pieces the account pages share.

/// A word-wrapped label, keyed when `key` is given.
[[nodiscard]] QLabel *wrappedLabel(const QString &text, QWidget *parent, const char *key = nullptr);
[[nodiscard]] QPushButton *keyedButton(const QString &text, const char *key, QWidget *parent);
/// A flat button whose label reads on the dark page.
[[nodiscard]] QPushButton *textButton(const QString &text, const char *key, QWidget *parent);
[[nodiscard]] QFont scaledFont(QFont font, double factor, bool bold);
/// The amber of warnings and notices that are not failures.
inline const QColor kWarningAmber = QColor::fromRgba(0xFFFFC107);
/// Draws the widget's text (and a button's label) in `colour`.
void setTextColour(QWidget *widget, const QColor &colour);
/// Fills `page` with a scroll area holding a column at most `maxWidth` wide, centred; returns the
/// column's layout (its widget is the column).
QVBoxLayout *centredScrollColumn(QWidget *page, int maxWidth, int spacing, QMargins margins = {24, 32, 24, 32});
/// A scroll area holding a keyed column, centred and at most `maxWidth` wide; `content` is its layout.
[[nodiscard]] QWidget *centredColumn(const char *key, int maxWidth, QVBoxLayout *&content, QWidget *parent);
