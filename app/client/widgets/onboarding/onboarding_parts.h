#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The pieces every onboarding screen is made of. Every text goes through plain-text labels: engine
// texts (messages, folders, headlines) must never be read as markup.
namespace onboarding {

inline const QColor kWhite = QColor(0xFF, 0xFF, 0xFF);
inline const QColor kGrey = QColor(0xB0, 0xB0, 0xB0);
inline const QColor kRed = QColor(0xFF, 0x6B, 0x6B);
inline const QColor kGreen = QColor(0x5C, 0xC9, 0x7B);
inline const QColor kPurple = QColor(0x9B, 0x6B, 0xF2);

/// A word-wrapped plain label in `color` at `pixelSize`; keyed when `key` is given.
QLabel *textLabel(const QString &text, QWidget *parent, QColor color, int pixelSize, bool bold = false,
                  const char *key = nullptr);
/// A one-line label cut with an ellipsis.
QLabel *oneLineLabel(const QString &text, QWidget *parent, QColor color, int pixelSize, const char *key = nullptr);
/// White, 22 px, bold.
QLabel *heading(const QString &text, QWidget *parent, const char *key = nullptr);
/// Grey, 13 px.
QLabel *sub(const QString &text, QWidget *parent, const char *key = nullptr);
/// A red error icon and red 12 px text.
QWidget *errorLine(const QString &text, const char *key, QWidget *parent);
/// Filled purple, white 14 px semibold text, 8 px corners.
QPushButton *primaryButton(const QString &text, const char *key, QWidget *parent);
/// Outlined, white text, grey border, 42 px high.
QPushButton *secondaryButton(const QString &text, const char *key, QWidget *parent);
/// A flat button with text in `color`.
QPushButton *flatButton(const QString &text, const char *key, QWidget *parent, QColor color);
/// 8 px high with a dark track and purple fill; none: the moving bar.
QProgressBar *progressBar(std::optional<double> fraction, QWidget *parent);
/// A standard icon of `widget`'s style drawn in white, for the filled buttons.
[[nodiscard]] QIcon whiteIcon(const QWidget *widget, int standardPixmap, int size = 18);
/// A fixed gap of `pixels` in a column.
void gap(QVBoxLayout *column, int pixels);

enum class Tone { Failure, Ongoing, Finished };
[[nodiscard]] QColor toneColor(Tone tone);

/// A full-width dark box with 8 px corners and a border in the tone's colour at 60 %.
class Banner : public QFrame
{
    Q_OBJECT
public:
    Banner(Tone tone, const char *key, QWidget *parent);
    [[nodiscard]] QVBoxLayout *column() const { return m_column; }
    /// White 14 px bold.
    QLabel *addHeadline(const QString &text, const char *key = nullptr);
    QLabel *addBody(const QString &text, const char *key = nullptr, QColor color = kGrey, int pixelSize = 13);

private:
    QVBoxLayout *m_column;
};

/// A rounded chip with a dark fill, its text in `color` and a border in `color` at 60 %.
QLabel *chip(const QString &text, QColor color, QWidget *parent);

} // namespace onboarding
