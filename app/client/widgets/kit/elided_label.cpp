/*
 * Keeps the full text apart from the shown one and cuts it anew whenever the text, the width or
 * the line limit changes. The width hint is measured from the full text, so a label that was cut
 * still asks for all the room it wants.
 */
#include "widgets/kit/elided_label.h"

#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    // The whole text when there is room; the layout may give less.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_full) + m.left() + m.right() + 2, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Little more than the ellipsis, so a layout may shrink the label far below its text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 8, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // Without a width yet, the text is measured against itself and stays whole on one line.
    const int room = width() > 0 ? width() : fontMetrics().horizontalAdvance(m_full);
    if (m_maxLines <= 1) {
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, room));
        return;
    }
    setText(linesFor(room).join(QLatin1Char('\n')));
}

void ElidedLabel::setMaximumLines(int lines)
{
    m_maxLines = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    elide();
    updateGeometry();
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const auto lines = static_cast<int>(linesFor(std::max(1, width - m.left() - m.right())).size());
    // Counts at least one line, so an empty text keeps a line's height.
    return std::max(1, lines) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QStringList ElidedLabel::linesFor(int width) const
{
    QTextLayout layout(m_full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line takes all the text that is left and is cut to the width. With a
        // limit of 3, two lines are kept as wrapped and the third holds the rest.
        if (static_cast<int>(lines.size()) == m_maxLines - 1) {
            lines.append(fontMetrics().elidedText(m_full.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(m_full.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}
