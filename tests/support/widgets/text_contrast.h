#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

// How readable the texts of a rendered screen are: the WCAG contrast of each text widget's ink
// against what is behind it, measured in the screen's image.

/// One text widget whose text reads below 4.5:1 against what is behind it in the image.
struct FaintText
{
    QString widget;
    QString text;
    QRgb ink = 0;
    QRgb ground = 0;
    double ratio = 0;
};

/// The lowest ratio `faintTexts` has measured in this process, and where.
struct LowestTextContrast
{
    double ratio = 21;
    QString where;
};

namespace text_contrast_detail {

inline double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double luminance(QRgb c)
{
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

/// The text a widget shows and the part of it where that text is drawn; no text: an empty string.
inline std::pair<QString, QRect> textArea(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (!label->pixmap().isNull() || label->text().trimmed().isEmpty())
            return {};
        return {label->text(), label->contentsRect()};
    }
    if (auto *box = qobject_cast<QCheckBox *>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        return {box->text(), box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box)};
    }
    if (auto *radio = qobject_cast<QRadioButton *>(w)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        return {radio->text(), radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio)};
    }
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        // Inside the bevel, so that the frame is not taken for the text.
        return {button->text(), button->rect().adjusted(4, 4, -4, -4)};
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return {button->text(), button->rect()};
    if (auto *field = qobject_cast<QLineEdit *>(w)) {
        const QString shown = field->text().isEmpty() ? field->placeholderText() : field->text();
        return {field->echoMode() == QLineEdit::Normal ? shown : QString(), field->rect().adjusted(3, 3, -3, -3)};
    }
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return {combo->currentText(), combo->rect().adjusted(4, 4, -4, -4)};
    if (auto *edit = qobject_cast<QTextEdit *>(w))
        return {edit->toPlainText(), edit->viewport()->geometry()};
    if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
        return {edit->toPlainText(), edit->viewport()->geometry()};
    if (auto *group = qobject_cast<QGroupBox *>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        return {group->title(),
                group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group)};
    }
    return {};
}

/// Whether something painted lies over the widget: a sheet's or a panel's dimming layer, or a card
/// stacked above it. What is under it is not meant to be read until that closes.
inline bool covered(QWidget *w)
{
    const QRect area(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (QWidget *child = w; child->parentWidget() && !child->isWindow(); child = child->parentWidget()) {
        const QObjectList &siblings = child->parentWidget()->children();
        for (qsizetype i = siblings.indexOf(child) + 1; i < siblings.size(); ++i) {
            auto *above = qobject_cast<QWidget *>(siblings[i]);
            if (!above || !above->isVisible() || above->isWindow())
                continue;
            const bool paints = above->autoFillBackground() || above->testAttribute(Qt::WA_StyledBackground);
            if (paints && QRect(above->mapToGlobal(QPoint(0, 0)), above->size()).intersects(area))
                return true;
        }
    }
    return false;
}

inline LowestTextContrast &lowest()
{
    static LowestTextContrast value;
    return value;
}

} // namespace text_contrast_detail

/// The WCAG contrast ratio of two opaque colours (1 to 21).
inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = text_contrast_detail::luminance(a);
    const double lb = text_contrast_detail::luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// What a text drawn in a part of an image is made of: the ground is the commonest colour there,
/// the ink the colour that stands out most from it.
struct InkOnGround
{
    QRgb ink = 0;
    QRgb ground = 0;
    double ratio = 1;
};

/// The ink and ground in `box` (image pixels, clipped to the image).
inline InkOnGround inkOnGround(const QImage &image, QRect box)
{
    box = box.intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[line[x] | 0xFF000000u];
    }
    InkOnGround found;
    int most = -1;
    for (const auto &[colour, count] : counts) {
        if (count > most) {
            most = count;
            found.ground = colour;
        }
    }
    found.ink = found.ground;
    for (const auto &[colour, count] : counts) {
        const double r = contrastRatio(colour, found.ground);
        if (r > found.ratio) {
            found.ratio = r;
            found.ink = colour;
        }
    }
    return found;
}

/// Keeps the lowest ratio of the run, and where it was met.
inline void noteTextContrast(double ratio, const QString &where)
{
    if (ratio < text_contrast_detail::lowest().ratio)
        text_contrast_detail::lowest() = {ratio, where};
}

/// Every visible text widget under `root` (labels, buttons, fields, boxes), measured in `image`
/// (the root's grab): the ground is the commonest colour under the widget's text area, the ink
/// the pixel there that stands out most from it. Returns those below `minimum`; records the lowest
/// ratio of the run.
inline std::vector<FaintText> faintTexts(QWidget *root, const QImage &image, const QString &screen,
                                         double minimum = 4.5)
{
    std::vector<FaintText> faint;
    const qreal scale = image.devicePixelRatio();
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisibleTo(root) || w->window() != root->window() || text_contrast_detail::covered(w))
            continue;
        const auto [text, area] = text_contrast_detail::textArea(w);
        // A lone sign ("✕", "⚙") is an icon, not text to read.
        if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            continue;
        // Only what the widget itself shows: clipped by its parents and the image.
        const QRegion shown = w->visibleRegion().intersected(area);
        QRect box = shown.boundingRect();
        box = QRect(w->mapTo(root, box.topLeft()), box.size());
        box = QRect((box.topLeft() * scale), box.size() * scale).intersected(image.rect());
        // Text cut off by a scrolled view is scrolled to, not read where it is.
        if (box.width() < 2 || box.height() < 2 || box.width() * 2 < area.width() * scale)
            continue;
        const InkOnGround measured = inkOnGround(image, box);
        const QString where = screen + QStringLiteral(" / ") +
                              (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                         : w->objectName()) +
                              QStringLiteral(" \"") + text.left(60) + QLatin1Char('"');
        noteTextContrast(measured.ratio, where);
        if (measured.ratio < minimum)
            faint.push_back({where, text, measured.ink, measured.ground, measured.ratio});
    }
    return faint;
}

inline const LowestTextContrast &lowestTextContrast()
{
    return text_contrast_detail::lowest();
}

/// "name: #ink on #ground, ratio:1", for a failure message.
inline std::string describe(const FaintText &f)
{
    return f.widget.toStdString() + ": " + QColor(f.ink).name().toStdString() + " on " +
           QColor(f.ground).name().toStdString() + ", " + std::to_string(f.ratio) + ":1";
}
