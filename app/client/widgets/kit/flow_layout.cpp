/*
 * Lays items out from left to right and wraps them onto further lines. `heightForWidth` and
 * `setGeometry` share one routine, the first only measuring and the second placing, so the height
 * promised for a width is the height used. Empty items, such as those of hidden widgets, take
 * neither room nor spacing.
 */
#include "widgets/kit/flow_layout.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent, int spacing, int lineSpacing)
    : QLayout(parent)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; deleting a widget's item leaves the widget itself alone.
    while (!m_items.isEmpty())
        delete m_items.takeFirst();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

void FlowLayout::insertWidget(int index, QWidget *widget)
{
    addChildWidget(widget);
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), new QWidgetItem(widget));
    invalidate();
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const
{
    // The preferred size puts all shown items on a single line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width() + (shown++ > 0 ? m_spacing : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed
    {
        QLayoutItem *item;
        int x;
        int width;
    };
    std::vector<Placed> line;
    int y = area.y();
    int x = area.x();
    int lineHeight = 0;
    // Placing waits until the line is complete, because centring needs its final height.
    const auto closeLine = [&] {
        if (apply) {
            for (const Placed &p : line) {
                const int h = std::min(p.item->sizeHint().height(), lineHeight);
                p.item->setGeometry(QRect(p.x, y + (lineHeight - h) / 2, p.width, h));
            }
        }
        line.clear();
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        // A wide item shrinks to the row, but not below its minimum: a hint of 300 with a minimum
        // of 120 gets 200 in a row of 200.
        const int width = std::max(std::min(item->sizeHint().width(), area.width()), item->minimumSize().width());
        // `right()` is one less than the real edge, hence the + 1: in a row of 100 with spacing 8,
        // two items of 46 fit exactly (54 + 46). The first item of a line stays even when too
        // wide, which avoids an empty line.
        if (!line.empty() && x + width > area.right() + 1) {
            closeLine();
            y += lineHeight + m_lineSpacing;
            x = area.x();
            lineHeight = 0;
        }
        line.push_back({item, x, width});
        x += width + m_spacing;
        lineHeight = std::max(lineHeight, item->sizeHint().height());
    }
    closeLine();
    const QMargins m = contentsMargins();
    return y + lineHeight - rect.y() + m.bottom();
}
