/*
 * Lays items out left to right and breaks lines by width, with one routine, arrange, serving both
 * measuring and placing so that the height reported matches the lines drawn.
 */
#include "widgets/kit/wrap_row.h"

#include <QWidget>

#include <algorithm>

WrapRow::WrapRow(QWidget *parent, int spacing, int lineSpacing)
    : QLayout(parent)
    , m_gap(spacing)
    , m_lineGap(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// A QLayout subclass owns its items and must delete them itself; deleting a widget's item leaves
// the widget alone.
WrapRow::~WrapRow()
{
    for (QLayoutItem *item : m_items)
        delete item;
}

void WrapRow::addItem(QLayoutItem *item)
{
    m_items.push_back(item);
}

QLayoutItem *WrapRow::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[static_cast<size_t>(index)] : nullptr;
}

// Ownership of the item passes to the caller.
QLayoutItem *WrapRow::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[static_cast<size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int WrapRow::heightForWidth(int width) const
{
    // Offered more than its widget may take (a box layout asks with its own width), the row wraps
    // where the widget will end.
    if (const QWidget *owner = parentWidget()) {
        // With a maximum width of 300 and side margins of 10 each, an offer of 500 is measured at
        // 280.
        const QMargins margins = owner->contentsMargins();
        width = std::min(width, owner->maximumWidth() - margins.left() - margins.right());
    }
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapRow::sizeHint() const
{
    return minimumSize();
}

// Wide enough for the widest single item, since the others can wrap; the full height comes from
// heightForWidth.
QSize WrapRow::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void WrapRow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrapRow::arrange(const QRect &rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        // Items of hidden widgets take neither room nor a gap.
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // Three items 40 wide in a width of 100 with a gap of 8 start at 0 and 48; the third would
        // end at 136 and wraps. The first test keeps an overwide item from leaving an empty line,
        // and right() + 1 is the true edge of a QRect.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_lineGap;
            lineHeight = 0;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), QSize(std::min(hint.width(), area.width()), hint.height())));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins margins = contentsMargins();
    return y + lineHeight - rect.y() + margins.bottom();
}
