/*
 * Lays out, paints and hit-tests the rows of the song list. Painting and hit-testing share one
 * geometry, so a part answers where it is drawn while its row is at rest. The view builds a row's
 * state afresh for each question, first from the embedding screen's function and then from the
 * decoration, and the delegate paints it with the model's record. A release or tooltip request is
 * matched to the most specific part under the pointer, and an action is found again by its key.
 */
#include "widgets/library/browse_row_view.h"

#include "widgets/library/browse_list_model.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kActionSize = 28;
constexpr int kBadgeGap = 6;

struct RowFonts
{
    QFont title;
    QFont subtitle;
    QFont details;
    QFont badge;
};

// Sizes are rounded to whole pixels and held at 1 or more, since Qt takes no pixel size of 0 or
// below. At scale 1.5 the title's 19.5 becomes 20; at scale 1 the subtitle's 11.5 becomes 12.
RowFonts rowFonts(double s)
{
    const QFont base = QApplication::font();
    RowFonts f{base, base, base, base};
    f.title.setPixelSize(std::max(1, int(std::lround(13 * s))));
    f.title.setWeight(QFont::Medium);
    f.subtitle.setPixelSize(std::max(1, int(std::lround(11.5 * s))));
    f.details.setPixelSize(std::max(1, int(std::lround(11 * s))));
    f.badge.setPixelSize(std::max(1, int(std::lround(12 * s))));
    f.badge.setWeight(QFont::DemiBold);
    return f;
}

// The gaps of 2 and 3 px are repeated in geometryOf where it places the subtitle and details.
// Change them together, or the block is no longer centred and can outgrow the row height.
int textBlockHeight(const RowFonts &f)
{
    return QFontMetrics(f.title).height() + 2 + QFontMetrics(f.subtitle).height() + 3 +
           QFontMetrics(f.details).height();
}

QString key(const char *prefix, const QString &clipId)
{
    return QLatin1String(prefix) + clipId;
}

struct BadgeSpec
{
    const char *prefix;
    QString label;
    QString tooltip;
};

// Geometry, parts and painting each call this and match badges by index, so the result must depend
// on the record alone and keep its order.
std::vector<BadgeSpec> badgesOf(const BrowseRowRecord &record)
{
    std::vector<BadgeSpec> badges;
    if (record.speech)
        badges.push_back({"library_curation_speech_badge_", QStringLiteral("Speech"),
                          QStringLiteral("Speech, which plays over songs as a vocal")});
    if (record.nonLyrical)
        badges.push_back({"library_curation_nonlyrical_badge_", QStringLiteral("INST"),
                          QStringLiteral("Instrumental, no lyrics")});
    return badges;
}

/// The rectangles every part of a row takes; painting and hit-testing read the same geometry.
struct RowGeometry
{
    QRect tile;
    QRect leading;
    QRect art;
    QRect title;
    std::vector<QRect> badges;
    QRect subtitle;
    QRect details;
    std::vector<QRect> actions;
    QString elidedTitle;
};

RowGeometry geometryOf(const BrowseRowRecord &record, const BrowseRowState &state, const QRect &rowRect,
                       const RowFonts &f)
{
    RowGeometry g;
    // The 2 px left under the tile separate it from the next row; with the 4 px above and below
    // the content they make up the 10 px that rowHeight adds.
    g.tile = rowRect.adjusted(ClipRowTile::kSidePadding, 0, -ClipRowTile::kSidePadding, -2);
    const QRect inner = g.tile.adjusted(8, 4, -8, -4);
    const int midY = inner.center().y();
    int x = inner.left();
    // Selection mode swaps the 10 px dot for a 24 px checkbox, which pushes art and text 14 px to
    // the right.
    const int leadingWidth = state.selecting ? 24 : 10;
    g.leading = QRect(x, midY - leadingWidth / 2, leadingWidth, leadingWidth);
    if (state.selecting)
        g.leading = QRect(x, midY - 12, 24, 24);
    x += leadingWidth + 8;
    g.art = QRect(x, midY - ClipRowTile::kArtSize / 2, ClipRowTile::kArtSize, ClipRowTile::kArtSize);
    x += ClipRowTile::kArtSize + 10;
    int right = inner.right() + 1;
    for (size_t i = 0; i < state.trailing.size(); ++i) {
        right -= kActionSize;
        // Placed from the right but inserted at the front, so actions[i] belongs to trailing[i]
        // and the last action sits at the edge. With right at 300 and two actions, the rectangles
        // start at 240 and 272 and the text column ends at 236.
        g.actions.insert(g.actions.begin(), QRect(right, midY - kActionSize / 2, kActionSize, kActionSize));
        right -= 4;
    }
    const int columnWidth = std::max(0, right - x);
    const QFontMetrics titleMetrics(f.title);
    const QFontMetrics badgeMetrics(f.badge);
    const int top = midY - textBlockHeight(f) / 2;

    int badgesWidth = 0;
    const std::vector<BadgeSpec> badges = badgesOf(record);
    std::vector<int> badgeWidths;
    for (const BadgeSpec &b : badges) {
        badgeWidths.push_back(badgeMetrics.horizontalAdvance(b.label) + 10);
        badgesWidth += kBadgeGap + badgeWidths.back();
    }
    // The title gives way to the badges: in a 200 px column with one 40 px badge it gets at most
    // 154 px, and the badge follows the cut text directly.
    g.elidedTitle = titleMetrics.elidedText(record.title, Qt::ElideRight, std::max(0, columnWidth - badgesWidth));
    const int titleWidth = std::min(titleMetrics.horizontalAdvance(g.elidedTitle), columnWidth);
    g.title = QRect(x, top, titleWidth, titleMetrics.height());
    int bx = x + titleWidth;
    const int badgeHeight = badgeMetrics.height() + 2;
    for (int w : badgeWidths) {
        bx += kBadgeGap;
        g.badges.push_back(QRect(bx, g.title.center().y() - badgeHeight / 2, w, badgeHeight));
        bx += w;
    }
    const int subtitleTop = g.title.bottom() + 1 + 2;
    g.subtitle = QRect(x, subtitleTop, columnWidth, QFontMetrics(f.subtitle).height());
    g.details = QRect(x, g.subtitle.bottom() + 1 + 3, columnWidth, QFontMetrics(f.details).height());
    return g;
}

} // namespace

// The lower line stays inside the row: for a top of 100 and a height of 50, bottom() is 149, so it
// covers 147 to 149.
QRect ClipRowTile::insertLineRect(const QRect &rowRect, int side)
{
    // 2.5 px, drawn over the row's edge.
    const int top = side < 0 ? rowRect.top() : rowRect.bottom() - 2;
    return QRect(rowRect.left(), top, rowRect.width(), 3);
}

// The art sets a floor: small text leaves the height alone, and only a text block taller than the
// art makes the row grow.
int ClipRowTile::rowHeight(double textScale)
{
    return 2 + 8 + std::max(kArtSize, textBlockHeight(rowFonts(textScale)));
}

// Order matters: partAt searches from the back, so the row's own tile must stay first and the
// smaller parts come later. Rectangles are those of the row at rest; swipeOffset moves the
// painting only.
std::vector<BrowseRowPart> ClipRowTile::layout(const BrowseRowRecord &record, const BrowseRowState &state,
                                               const QRect &rowRect, double textScale)
{
    const RowFonts f = rowFonts(textScale);
    const RowGeometry g = geometryOf(record, state, rowRect, f);
    const QString &id = record.clipId;
    std::vector<BrowseRowPart> parts;
    parts.push_back({key("library_curation_library_clip_row_", id), g.tile, QString(), true, state.checked});
    if (state.selecting)
        parts.push_back({key("library_curation_row_checkbox_", id), g.leading, QString(), true, state.checked});
    else
        parts.push_back({key("library_curation_readiness_dot_", id), g.leading, record.dot.tooltip});
    parts.push_back({key("clip_row_art_", id), g.art, QString()});
    const std::vector<BadgeSpec> badges = badgesOf(record);
    for (size_t i = 0; i < badges.size(); ++i)
        parts.push_back({key(badges[i].prefix, id), g.badges[i], badges[i].tooltip});
    if (record.gapLabel)
        parts.push_back({key("library_curation_getting_ready_", id), g.details, QString()});
    for (size_t i = 0; i < state.trailing.size(); ++i) {
        const BrowseRowAction &a = state.trailing[i];
        // A busy action counts as disabled, which is what mouseReleaseEvent tests before running
        // it.
        parts.push_back({a.key, g.actions[i], a.tooltip, a.enabled && !a.busy});
    }
    // The swipe part covers the whole row, so it goes in right behind the tile, where it cannot
    // hide buttons and badges from a search that starts at the back.
    if (!state.swipeKey.isEmpty())
        parts.insert(parts.begin() + 1, {state.swipeKey, rowRect, QString()});
    if (state.insertLine != 0)
        parts.insert(parts.begin() + 1, {state.insertLineKey, insertLineRect(rowRect, state.insertLine), QString()});
    return parts;
}

namespace {

/// An eye 18 wide in the middle of `area`: grey, or crossed out in a soft red.
void paintEyeIcon(QPainter &painter, const QRect &area, bool crossed)
{
    const QPointF c = QRectF(area).center();
    const double w = 9;
    const double h = 6;
    QPainterPath eye;
    eye.moveTo(c.x() - w, c.y());
    // A quadratic curve rises half as far as its control point, so controls 12 px off the centre
    // give lids 6 px high.
    eye.quadTo(c.x(), c.y() - 2 * h, c.x() + w, c.y());
    eye.quadTo(c.x(), c.y() + 2 * h, c.x() - w, c.y());
    const QColor colour = crossed ? Palette::failureText : Palette::muted;
    painter.save();
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(eye);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(c, 2.6, 2.6);
    if (crossed) {
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(c.x() - w + 1, c.y() - w + 1), QPointF(c.x() + w - 1, c.y() + w - 1));
    }
    painter.restore();
}

} // namespace

void ClipRowTile::paint(QPainter &painter, const BrowseRowRecord &record, const BrowseRowState &state,
                        const QRect &rowRect, double textScale)
{
    const RowFonts f = rowFonts(textScale);
    // One painter draws row after row, so the shift and opacity set here must be undone by the
    // restore at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (state.swipeOffset < 0) {
        // Behind a row swiped away: red with the delete sign at the end (a cross: the usual Linux
        // fonts have no waste-basket glyph).
        const QRect behind = rowRect.adjusted(kSidePadding, 0, -kSidePadding, -2);
        // Painted before the shift, so the red ground stays put while the tile slides off it.
        painter.fillRect(behind, QColor(244, 67, 54, 90));
        QFont sign = f.title;
        sign.setPixelSize(18);
        painter.setFont(sign);
        painter.setPen(Qt::white);
        painter.drawText(behind.adjusted(0, 0, -16, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("✕"));
        painter.translate(state.swipeOffset, 0);
    }
    if (state.insertLine != 0)
        painter.fillRect(QRectF(insertLineRect(rowRect, state.insertLine)).adjusted(0, 0.25, 0, -0.25), Palette::accent);
    const RowGeometry g = geometryOf(record, state, rowRect, f);
    if (state.lifted)
        painter.setOpacity(0.35);
    else if (state.dimmed)
        painter.setOpacity(0.45);

    QPainterPath tile;
    // Inset by half of the 1.5 px outline, so that the highlight's stroke stays inside the tile.
    tile.addRoundedRect(QRectF(g.tile).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    painter.fillPath(tile, Palette::surface);
    if (state.highlighted)
        painter.strokePath(tile, QPen(Palette::accent, 1.5));

    if (state.selecting) {
        const QRectF box = QRectF(g.leading.center().x() - 8, g.leading.center().y() - 8, 16, 16);
        painter.setPen(QPen(state.checked ? Palette::accent : Palette::muted, 1.5));
        painter.setBrush(state.checked ? Palette::accent : Qt::transparent);
        painter.drawRoundedRect(box, 2, 2);
        if (state.checked) {
            painter.setPen(QPen(Qt::white, 2));
            painter.drawPolyline(QPolygonF({box.topLeft() + QPointF(3.5, 8), box.topLeft() + QPointF(7, 11.5),
                                            box.topLeft() + QPointF(12.5, 4.5)}));
        }
    } else {
        painter.setPen(Qt::NoPen);
        // setOpacity replaces the value rather than multiplying it, so the dot shows at its own
        // opacity even on a faded row. The choice of 0.35, 0.45 or 1 then has to be made again for
        // the rest.
        painter.setOpacity(record.dot.opacity);
        painter.setBrush(record.dot.colour);
        painter.drawEllipse(g.leading);
        painter.setOpacity(state.lifted ? 0.35 : state.dimmed ? 0.45 : 1.0);
    }

    // Art placeholder: the picture source fills it in when it has an image.
    QPainterPath art;
    art.addRoundedRect(QRectF(g.art), 4, 4);
    if (!state.art.isNull()) {
        // The inner save and restore confine the clip to the art; left on, it would cut off the
        // text and actions drawn later.
        painter.save();
        painter.setClipPath(art);
        painter.drawImage(QRectF(g.art), state.art);
        painter.restore();
    } else {
        painter.fillPath(art, shadedSurface(Palette::muted, 0.12));
        QFont note = f.title;
        // A fixed size, since the art square does not grow with the text scale.
        note.setPixelSize(17);
        painter.setFont(note);
        painter.setPen(Palette::muted);
        painter.drawText(g.art, Qt::AlignCenter, QStringLiteral("♪"));
    }

    painter.setFont(f.title);
    painter.setPen(Qt::white);
    // Uses the text geometryOf has cut, because the badges were placed by its width. The artist
    // and details lines have nothing after them and are cut as they are drawn.
    painter.drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter, g.elidedTitle);

    const std::vector<BadgeSpec> badges = badgesOf(record);
    painter.setFont(f.badge);
    for (size_t i = 0; i < badges.size(); ++i) {
        painter.setPen(QPen(Palette::muted, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(g.badges[i]).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.drawText(g.badges[i], Qt::AlignCenter, badges[i].label);
    }

    if (!record.artistLine.isEmpty()) {
        painter.setFont(f.subtitle);
        painter.setPen(Palette::muted);
        painter.drawText(g.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(f.subtitle).elidedText(record.artistLine, Qt::ElideRight, g.subtitle.width()));
    }

    QFont details = f.details;
    painter.setPen(Palette::muted);
    // The gap label takes the place of the details, and is measured with the italic font that
    // draws it.
    if (record.gapLabel) {
        details.setItalic(true);
        painter.setFont(details);
        // An 11-pixel hourglass, drawn: not every font has the glyph.
        const QPointF o(g.details.left(), g.details.center().y() - 5.5);
        painter.setPen(QPen(Palette::muted, 1.2));
        painter.setBrush(Qt::NoBrush);
        // The corners are taken crosswise, so the outline crosses itself into two triangles.
        painter.drawPolygon(QPolygonF({o + QPointF(1, 0), o + QPointF(9, 0), o + QPointF(1, 11), o + QPointF(9, 11)}));
        const QRect text = g.details.adjusted(15, 0, 0, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(details).elidedText(*record.gapLabel, Qt::ElideRight, text.width()));
    } else if (!record.details.isEmpty()) {
        painter.setFont(details);
        painter.drawText(g.details, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(details).elidedText(record.details, Qt::ElideRight, g.details.width()));
    }

    painter.setFont(f.title);
    for (size_t i = 0; i < state.trailing.size(); ++i) {
        const BrowseRowAction &a = state.trailing[i];
        // A busy eye falls through to the dots below, the same sign a busy glyph gets.
        if (a.icon != BrowseRowIcon::Glyph && !a.busy) {
            paintEyeIcon(painter, g.actions[i], a.icon == BrowseRowIcon::CrossedEye);
            continue;
        }
        painter.setPen(a.enabled && !a.busy ? QColor(Qt::white) : Palette::muted);
        painter.drawText(g.actions[i], Qt::AlignCenter, a.busy ? QStringLiteral("…") : a.glyph);
    }
    painter.restore();
}

namespace {

class BrowseRowDelegate : public QStyledItemDelegate
{
public:
    explicit BrowseRowDelegate(BrowseListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ClipRowTile::paint(*painter, m_view->browseModel()->recordAt(index.row()), m_view->stateOf(index.row()),
                           option.rect, m_view->textScale());
    }

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Depends on the text scale alone, never on the row, as the list's uniform item sizes
        // require.
        return QSize(0, ClipRowTile::rowHeight(m_view->textScale()));
    }

private:
    BrowseListView *m_view;
};

} // namespace

BrowseListView::BrowseListView(BrowseListModel *model, QWidget *parent)
    : QListView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("library_curation_library_list"));
    setModel(model);
    setItemDelegate(new BrowseRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    QPalette p = palette();
    p.setColor(QPalette::Base, Palette::background);
    setPalette(p);
}

void BrowseListView::setStateOf(StateOf stateOf)
{
    m_stateOf = std::move(stateOf);
    viewport()->update();
}

void BrowseListView::setTextScale(double textScale)
{
    if (m_textScale == textScale)
        return;
    m_textScale = textScale;
    // Uniform rows: the new height takes effect on the next layout.
    doItemsLayout();
}

void BrowseListView::setDecoration(std::function<void(int row, BrowseRowState &state)> decorate)
{
    m_decorate = std::move(decorate);
    viewport()->update();
}

// The decoration runs last and may override what the embedding screen set. With neither, the row
// has the default state.
BrowseRowState BrowseListView::stateOf(int row) const
{
    BrowseRowState state = m_stateOf ? m_stateOf(row) : BrowseRowState{};
    if (m_decorate)
        m_decorate(row, state);
    return state;
}

// A row out of range has no valid rectangle, so this returns before asking the model for its
// record. The rectangles are in viewport coordinates and go stale with the next scroll or layout.
std::vector<BrowseRowPart> BrowseListView::partsOfRow(int row) const
{
    const QRect rect = visualRect(m_model->index(row));
    if (!rect.isValid())
        return {};
    return ClipRowTile::layout(m_model->recordAt(row), stateOf(row), rect, m_textScale);
}

std::optional<BrowseRowPart> BrowseListView::revealPart(const QString &clipId, const QString &key)
{
    const int row = m_model->rowOf(clipId);
    if (row < 0)
        return std::nullopt;
    // Scrolled first, because the rectangles returned are in viewport coordinates. The list stays
    // scrolled even when the row has no part with that key.
    scrollTo(m_model->index(row), QAbstractItemView::EnsureVisible);
    for (const BrowseRowPart &part : partsOfRow(row))
        if (part.key == key)
            return part;
    return std::nullopt;
}

// A point in the gap under a tile belongs to the row's index but to no part, unless a swipe part
// or insert line covers it.
std::optional<std::pair<int, BrowseRowPart>> BrowseListView::partAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return std::nullopt;
    const std::vector<BrowseRowPart> parts = partsOfRow(index.row());
    // The most specific part wins: the row itself comes first in the list.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (it->rect.contains(point))
            return std::pair{index.row(), *it};
    return std::nullopt;
}

// With BrowseRowGestures attached, releases that end a drag or swipe are swallowed there and do
// not arrive as taps.
void BrowseListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const auto hit = partAt(event->position().toPoint());
    if (!hit)
        return;
    const auto &[row, part] = *hit;
    const BrowseRowState state = stateOf(row);
    for (const BrowseRowAction &action : state.trailing) {
        if (action.key != part.key)
            continue;
        // Returning for a disabled or busy action too keeps a press on it from counting as a tap
        // on the row.
        if (part.enabled && action.run)
            action.run();
        return;
    }
    // In selection mode a tap anywhere on the row checks or unchecks it.
    if (state.selecting)
        emit checkToggled(row);
    else
        emit rowTapped(row);
}

bool BrowseListView::viewportEvent(QEvent *event)
{
    // Tooltips belong to parts, not rows, so the event stops here and QListView does not look one
    // up in the model. Given the part's rectangle, Qt hides the tip once the pointer leaves it.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto hit = partAt(help->pos());
        if (hit && !hit->second.tooltip.isEmpty())
            QToolTip::showText(help->globalPos(), hit->second.tooltip, viewport(), hit->second.rect);
        else
            QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}
