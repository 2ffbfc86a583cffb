/*
 * Builds the small widgets the onboarding screens are assembled from: labels, buttons, an error
 * row, a progress bar, a bordered box and a chip. Most text labels get their font, colour and
 * object name from one private helper, while the buttons, the bar, the box and the chip carry a
 * stylesheet filled from the shared colours. The free functions keep no state: a new widget
 * belongs to the parent passed in, and the caller still has to place it in a layout.
 */
#include "widgets/onboarding/onboarding_parts.h"

#include "widgets/kit/elided_label.h"
#include "widgets/kit/plain_text.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace onboarding {

namespace {

// Writes a colour in the form a stylesheet reads. `alpha` replaces the colour's own alpha channel,
// and `QString::number` writes a decimal point whatever the locale: kRed at 0.6 gives
// "rgba(255,107,107,0.60)".
QString rgba(QColor color, double alpha = 1.0)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(alpha, 'f', 2));
}

void style(QLabel *label, QColor color, int pixelSize, bool bold, const char *key)
{
    // Font and palette are copied, changed and set back, so the font family and the other colour
    // roles stay as the label had them.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    if (key)
        label->setObjectName(QString::fromUtf8(key));
}

} // namespace

// Word wrap lets a long text grow in height instead of forcing its column wider; headings, error
// texts and banner lines depend on this.
QLabel *textLabel(const QString &text, QWidget *parent, QColor color, int pixelSize, bool bold, const char *key)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(true);
    style(label, color, pixelSize, bold, key);
    return label;
}

QLabel *oneLineLabel(const QString &text, QWidget *parent, QColor color, int pixelSize, const char *key)
{
    auto *label = new ElidedLabel(text, parent);
    style(label, color, pixelSize, false, key);
    return label;
}

QLabel *heading(const QString &text, QWidget *parent, const char *key)
{
    return textLabel(text, parent, kWhite, 22, true, key);
}

QLabel *sub(const QString &text, QWidget *parent, const char *key)
{
    return textLabel(text, parent, kGrey, 13, false, key);
}

// The text takes the stretch, so it wraps within the width left over by the icon.
QWidget *errorLine(const QString &text, const char *key, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QString::fromUtf8(key));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(row);
    icon->setPixmap(row->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(14, 14));
    // Aligned to the top so that the icon stays beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(textLabel(text, row, kRed, 12), 1);
    return row;
}

QPushButton *primaryButton(const QString &text, const char *key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    if (key)
        button->setObjectName(QString::fromUtf8(key));
    button->setCursor(Qt::PointingHandCursor);
    // The disabled look needs its own rule: colours set by a stylesheet are not greyed by the
    // palette.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                         " padding: 10px 18px; font-size: 14px; font-weight: 600; }"
                                         "QPushButton:disabled { background: %2; color: %3; }")
                              .arg(rgba(QColor(0x67, 0x1D, 0xE7)), rgba(QColor(0x67, 0x1D, 0xE7), 0.35),
                                   rgba(kWhite, 0.5)));
    return button;
}

QPushButton *secondaryButton(const QString &text, const char *key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    if (key)
        button->setObjectName(QString::fromUtf8(key));
    button->setMinimumHeight(42);
    button->setCursor(Qt::PointingHandCursor);
    // The vertical padding is zero because the minimum height above already sets the height.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: white; border: 1px solid %1;"
                                         " border-radius: 8px; padding: 0 16px; font-size: 14px; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(rgba(kGrey), rgba(kWhite, 0.4)));
    return button;
}

// One colour serves both states: a disabled button shows the same colour at 40 % alpha.
QPushButton *flatButton(const QString &text, const char *key, QWidget *parent, QColor color)
{
    auto *button = new QPushButton(text, parent);
    if (key)
        button->setObjectName(QString::fromUtf8(key));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 6px 8px;"
                                         " font-size: 13px; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(rgba(color), rgba(color, 0.4)));
    return button;
}

// Maps a fraction from 0 to 1 onto 1000 steps and cuts the rest off: 0.4567 becomes 456.
// QProgressBar ignores a value outside its range rather than clamping it, so the caller has to
// keep the fraction within 0 and 1.
QProgressBar *progressBar(std::optional<double> fraction, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    if (fraction) {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(*fraction * 1000));
    } else {
        // A range from 0 to 0 switches QProgressBar to its busy animation.
        bar->setRange(0, 0);
    }
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #2A2A2A; border: none; border-radius: 6px; }"
                                      "QProgressBar::chunk { background: #671DE7; border-radius: 6px; }"));
    return bar;
}

// `standardPixmap` is cast back to the enum, so it must hold a `QStyle::StandardPixmap` value.
QIcon whiteIcon(const QWidget *widget, int standardPixmap, int size)
{
    QPixmap pixmap = widget->style()->standardIcon(static_cast<QStyle::StandardPixmap>(standardPixmap)).pixmap(size, size);
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of the pixmap and replaces its colours, so the shape survives in
    // white. An icon without transparent parts would become a solid white square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), Qt::white);
    // Painting ends before the icon takes the pixmap, so no painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

void gap(QVBoxLayout *column, int pixels)
{
    column->addSpacing(pixels);
}

// Finished leaves the switch for the last return, which also gives a value outside the enum a
// defined colour.
QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::Failure:
        return kRed;
    case Tone::Ongoing:
        return kPurple;
    case Tone::Finished:
        break;
    }
    return kGreen;
}

Banner::Banner(Tone tone, const char *key, QWidget *parent)
    : QFrame(parent)
{
    if (key)
        setObjectName(QString::fromUtf8(key));
    // A stylesheet spells `::` as `--` and matches the class name from the meta-object, so the
    // string must follow a rename of the class or namespace. Naming the type keeps the border off
    // the labels inside, which are QFrames too.
    setStyleSheet(QStringLiteral("onboarding--Banner { background: #1E1E1E; border: 1px solid %1; border-radius: 8px; }")
                      .arg(rgba(toneColor(tone), 0.6)));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(14, 12, 14, 12);
    m_column->setSpacing(6);
}

// Lines appear in the order they are added; the returned label lets the caller adjust it.
QLabel *Banner::addHeadline(const QString &text, const char *key)
{
    QLabel *label = textLabel(text, this, kWhite, 14, true, key);
    m_column->addWidget(label);
    return label;
}

QLabel *Banner::addBody(const QString &text, const char *key, QColor color, int pixelSize)
{
    QLabel *label = textLabel(text, this, color, pixelSize, false, key);
    m_column->addWidget(label);
    return label;
}

// Unlike the other labels, a chip sets its font and colours by stylesheet, because it also needs a
// border and padding. It doesn't wrap.
QLabel *chip(const QString &text, QColor color, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { background: #1E1E1E; color: %1; border: 1px solid %2; border-radius: 12px;"
                                        " padding: 4px 10px; font-size: 12px; font-weight: 600; }")
                             .arg(rgba(color), rgba(color, 0.6)));
    return label;
}

} // namespace onboarding
