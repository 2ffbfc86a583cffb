/*
 * Shows a list of songs, split into collapsible sections once it is long, and keeps widgets only
 * for the rows around the view. Changes to the items or to the open sections produce a flat list
 * of rows with a height for each; `placeRows` then finds the visible stretch, builds or reuses its
 * widgets, measures them and retires the rest. Scrolling and resizing lead back to `placeRows`
 * through the scroll area's callback. Heights begin as estimates and are replaced by measured
 * ones. The panel also takes song drops if its config has an acceptance test.
 */
#include "widgets/library/clip_list_panel.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
#include "kit/vector_splice.h"
#include "state/requests/request_page_model.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/clip_drag_source.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The main part of a tile alone; the small lines under it add to this.
constexpr int kTileHeight = 52;
const QColor kPanelBorder = QColor::fromRgba(0xFF1E1E1E);
const QColor kAmber = QColor::fromRgba(0xFFFFC107);

/// A small grey (or amber) line under a tile: an optional sign, then the text.
QWidget *tileLine(const QString &key, const QString &sign, const QString &text, const QColor &color, bool bold,
                  QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(key);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(8, 0, 8, 6);
    row->setSpacing(4);
    const QString style = QStringLiteral("color: %1; font-size: 11px;%2")
                              .arg(color.name(), bold ? QStringLiteral(" font-weight: 600;") : QString());
    if (!sign.isEmpty()) {
        QLabel *icon = makePlainLabel(sign, line);
        icon->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(color.name()));
        row->addWidget(icon);
    }
    QLabel *label = makePlainLabel(text, line);
    label->setObjectName(key + QStringLiteral("-text"));
    label->setStyleSheet(style);
    // A narrow column wraps the line rather than cutting it off.
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return line;
}

} // namespace

// The lines added under the main part are the ones `estimatedHeight` counts. A new kind of line
// belongs in both places, or the first guess for tiles out of view is too low until they are
// measured.
ClipTile::ClipTile(ClipItem item, QColor accent, std::function<void()> onTap, bool dragEnabled, bool guest,
                   QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_onTap(std::move(onTap))
{
    const QString id = m_item.clipId();
    // The source is a child of the tile, so it goes with it. As an event filter it sees the mouse
    // events first and keeps the release after a drag from `mouseReleaseEvent`, so a drag is not
    // taken for a tap.
    if (dragEnabled)
        m_dragSource = new ClipDragSource(this, {id, m_item.displayTitle(), m_item.artist()});
    setObjectName(QStringLiteral("clip-tile-") + id);
    setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *main = new QWidget(this);
    main->setFixedHeight(kTileHeight);
    auto *row = new QHBoxLayout(main);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(10);
    auto *stripe = new QWidget(main);
    stripe->setFixedSize(3, 32);
    stripe->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(accent.name()));
    row->addWidget(stripe);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel *title = makePlainLabel(m_item.displayTitle(), main);
    title->setObjectName(QStringLiteral("clip-title"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 13px; font-weight: 500;"));
    texts->addWidget(title);
    if (!m_item.artist().isEmpty()) {
        QLabel *artist = makePlainLabel(m_item.artist(), main);
        artist->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(Palette::muted.name()));
        texts->addWidget(artist);
    }
    row->addLayout(texts, 1);
    column->addWidget(main);

    const auto &status = m_item.requestStatus();
    if (status && m_item.displayTitle() == QStringLiteral("…"))
        column->addWidget(tileLine(QStringLiteral("request-unnamed-") + id, QStringLiteral("?"),
                                   QStringLiteral("Waiting for the host to send this song's name."), Palette::muted,
                                   false, this));
    // A played request gets no badge; whether the "Played" line appears depends on `isPlayed`
    // alone.
    if (status && status->status != u"played") {
        if (const auto badge = requestBadgeLine(*status, guest))
            column->addWidget(tileLine(QStringLiteral("request-badge-") + id,
                                       badge->warning ? QStringLiteral("⚠") : QString(), badge->text,
                                       badge->warning ? kAmber : Palette::muted, badge->warning, this));
    }
    if (m_item.isPlayed())
        column->addWidget(tileLine(QStringLiteral("clip-played-") + id, QStringLiteral("↺"), QStringLiteral("Played"),
                                   Palette::muted, false, this));
}

void ClipTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    // Accepting the press makes this tile the one that gets the release, and keeps the press from
    // the widgets behind it.
    event->accept();
}

void ClipTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Sliding off the tile before letting go cancels the tap.
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Kept last: the callback may change the list and retire this tile, so nothing here reads the
    // tile afterwards.
    if (tap && m_onTap)
        runGuarded(m_onTap, "song tap");
}

ClipRowList::ClipRowList(std::function<void()> place, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_place(std::move(place))
{
    setObjectName(QStringLiteral("clip-list-rows"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setObjectName(QStringLiteral("clip-list-body"));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("ClipRowList, #clip-list-body { background: transparent; }"));
    verticalScrollBar()->setSingleStep(20);
}

// No pixels are moved. The rows are laid out again from the bar's new value, which also builds the
// ones that come into view.
void ClipRowList::scrollContentsBy(int, int)
{
    m_place();
}

bool ClipRowList::viewportEvent(QEvent *event)
{
    const bool handled = QAbstractScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize)
        m_place();
    return handled;
}

namespace {

constexpr int kRowGap = 2;
constexpr int kListPadding = 4;
// A line under a tile (note, badge or marker) before it is measured.
constexpr int kTileLineEstimate = 20;
constexpr int kHeaderEstimate = 31;

// The style sheet's fonts and padding count only once the widget is polished, so measuring before
// that could give the wrong size. The result is at least 1, so a row never collapses to nothing.
int heightOf(QWidget *widget, int width)
{
    widget->ensurePolished();
    if (widget->hasHeightForWidth())
        return std::max(1, widget->heightForWidth(width));
    return std::max(1, widget->sizeHint().height());
}

} // namespace

ClipListPanel::ClipListPanel(ClipListPanelConfig config, QWidget *parent)
    : QFrame(parent)
    , m_config(std::move(config))
{
    if (!m_config.dropKey.isEmpty())
        setObjectName(m_config.dropKey);
    setAcceptDrops(static_cast<bool>(m_config.onWillAccept));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    m_header = makePlainLabel(QString(), this);
    m_header->setObjectName(QStringLiteral("clip-list-title"));
    m_header->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: bold; padding: 8px 10px;"));
    column->addWidget(m_header);
    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(kPanelBorder.name()));
    column->addWidget(divider);
    m_list = new ClipRowList([this] { placeRows(); }, this);
    column->addWidget(m_list, 1);
    setHighlighted(false);
    // Read before the first build, since the tiles take the guest flag when they are made.
    m_guest = m_config.isGuest && m_config.isGuest();
    rebuildRows();
}

ClipListPanel::~ClipListPanel()
{
    // The list calls back while it goes down (its scroll bar and viewport); the rows it would
    // place are gone by then.
    delete std::exchange(m_list, nullptr);
}

// Ends in one of three ways: nothing to do, the same rows with some songs changed, or a full
// rebuild of rows and sections.
void ClipListPanel::setItems(const std::vector<ClipItem> &items)
{
    // A list this short has no sections, so the open letters are forgotten. If it grows past the
    // threshold again, it starts with all sections closed.
    if (items.size() < kClipSectionThreshold)
        m_expanded.clear();
    const bool guest = m_config.isGuest && m_config.isGuest();
    // Only the changed stretch is copied: a push usually changes a row or two of a long list.
    // An empty list still rebuilds: its placeholder reads the host's state (loading or none).
    const std::optional<VectorSplice> splice = findSplice(m_items, items);
    if (!splice && guest == m_guest && !m_items.empty())
        return;
    // Songs changed where they stand, each in the section it was in: the sections and rows stay.
    bool inPlace = splice && guest == m_guest && splice->removed == splice->inserted;
    // One song replaced by another (1 removed, 1 inserted) can keep the rows if the section rank
    // is the same. One song added (0 removed, 1 inserted) shifts the indexes after it and needs a
    // rebuild.
    for (std::size_t i = 0; inPlace && i < splice->inserted; ++i)
        inPlace = m_items[splice->at + i].sectionRank() == items[splice->at + i].sectionRank();
    // Comes after the rank check, which needs the old items to compare with.
    if (splice) {
        applySplice(m_items, items, *splice);
        // A changed song's lines may differ: its height is measured again when it is next in view.
        for (std::size_t i = splice->at; i < splice->at + splice->inserted; ++i)
            m_tileHeights.remove(m_items[i].clipId());
    }
    m_guest = guest;
    if (inPlace)
        refreshRows(*splice);
    else
        rebuildRows();
}

void ClipListPanel::setSectionExpanded(const QString &letter, bool expanded)
{
    // `insert` and `erase` both tell whether the set changed, so asking for the state a section
    // already has causes no rebuild.
    if (expanded ? !m_expanded.insert(letter).second : m_expanded.erase(letter) == 0)
        return;
    rebuildRows();
}

void ClipListPanel::retire(BuiltRow &built)
{
    // A row may be retired from inside its own tap or toggle: it goes once the event is done.
    if (built.widget) {
        // Hidden at once because the deletion waits for the event loop; until then the old row
        // would stay visible beside its replacement.
        built.widget->hide();
        built.widget->deleteLater();
    }
    built = {};
}

QWidget *ClipListPanel::makeTile(const ClipItem &item, bool first, bool guest, BuiltRow &built)
{
    std::function<void()> tap;
    // The callback and the id are copied into the tap, so it doesn't depend on where the song
    // stands in the list later.
    if (m_config.onTap)
        tap = [onTap = m_config.onTap, id = item.clipId()] { onTap(id); };
    QWidget *parent = m_list->viewport();
    auto *tile = new ClipTile(item, m_config.accent, std::move(tap), m_config.dragEnabled, guest, parent);
    // The wrapper may put the tile inside a widget of its own. `built` keeps both: the outer one
    // is placed and retired, the inner one is compared with the item later. A null answer falls
    // back to the bare tile.
    QWidget *shown = m_config.wrapRow ? m_config.wrapRow(item.clipId(), first, tile) : tile;
    if (!shown)
        shown = tile;
    // Moving a widget to a new parent hides it; `placeRows` shows it once it has its geometry.
    shown->setParent(parent);
    built = {shown, tile, first, guest};
    return shown;
}

QWidget *ClipListPanel::makeHeader(int section, bool first, BuiltRow &built)
{
    QWidget *parent = m_list->viewport();
    auto *header = new QToolButton(parent);
    header->setObjectName(QStringLiteral("section-") + m_sections[section].letter);
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 13px; font-weight: 600; "
                                         "border: none; text-align: left; padding: 6px 8px; }"));
    refreshHeader(header, section);
    // Captures the letter rather than the index, because the header is reused across rebuilds and
    // its section's index can change.
    connect(header, &QToolButton::toggled, this,
            [this, letter = m_sections[section].letter](bool on) { setSectionExpanded(letter, on); });
    // The missing song id tells the wrapper that this row is a header.
    QWidget *shown = m_config.wrapRow ? m_config.wrapRow(std::nullopt, first, header) : header;
    if (!shown)
        shown = header;
    shown->setParent(parent);
    built = {shown, header, first, false};
    return shown;
}

void ClipListPanel::refreshHeader(QToolButton *header, int section) const
{
    const ClipSection &s = m_sections[section];
    const bool open = m_expanded.contains(s.letter);
    // Without the blocker, `setChecked` would emit `toggled` and call `setSectionExpanded` in the
    // middle of placing rows.
    const QSignalBlocker quiet(header);
    header->setChecked(open);
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    header->setText(ProductCopy::librarySectionTitle(QString::number(s.rows.size()), s.letter));
}

// A guess for rows that have not been measured. A played song without a request is taken as 52 +
// 20 = 72 px; an unplayed one whose request is open and still unnamed has two lines, so 52 + 2 *
// 20 = 92 px.
int ClipListPanel::estimatedHeight(const Row &row) const
{
    // One measured header stands for all of them.
    if (row.header)
        return m_headerHeight > 0 ? m_headerHeight : kHeaderEstimate;
    const ClipItem &item = m_items[row.index];
    if (const auto measured = m_tileHeights.constFind(item.clipId()); measured != m_tileHeights.cend())
        return *measured;
    int lines = item.isPlayed() ? 1 : 0;
    if (const auto &status = item.requestStatus()) {
        lines += status->status != u"played" ? 1 : 0;
        lines += item.displayTitle() == QStringLiteral("…") ? 1 : 0;
    }
    return kTileHeight + lines * kTileLineEstimate;
}

void ClipListPanel::showPlaceholder(bool empty)
{
    // Removed even if the list is still empty, so the factory is asked again and can answer for
    // the current state.
    if (m_placeholder) {
        m_placeholder->hide();
        m_placeholder->deleteLater();
        m_placeholder = nullptr;
    }
    m_list->setVisible(!empty);
    if (!empty)
        return;
    // Without a factory, or when it answers null, a plain "No songs" label is used.
    QWidget *placeholder = m_config.emptyPlaceholder ? m_config.emptyPlaceholder(this) : nullptr;
    if (!placeholder) {
        QLabel *label = makePlainLabel(QStringLiteral("No songs"), this);
        label->setObjectName(QStringLiteral("clip-list-empty"));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(Palette::muted.name()));
        placeholder = label;
    }
    placeholder->setParent(this);
    // Takes the stretch that the hidden list leaves free. The cast relies on the constructor
    // having set a vertical box layout.
    static_cast<QVBoxLayout *>(layout())->addWidget(placeholder, 1);
    placeholder->show();
    m_placeholder = placeholder;
}

void ClipListPanel::rebuildRows()
{
    m_header->setText(ProductCopy::libraryPanelTitle(QString::number(m_items.size()), m_config.title));
    // A row's index points into `m_items` for a song and into `m_sections` for a header, so the
    // rows must be made again whenever either list changes its order or length. The built widgets
    // are kept apart by key and can outlive this.
    m_rows.clear();
    m_sections.clear();
    if (m_items.size() < kClipSectionThreshold) {
        m_rows.reserve(m_items.size());
        for (std::size_t i = 0; i < m_items.size(); ++i)
            m_rows.push_back({static_cast<int>(i), false, i == 0});
    } else {
        m_sections = clipSections(m_items);
        const auto firstOpen = std::find_if(m_sections.begin(), m_sections.end(), [this](const ClipSection &section) {
            return m_expanded.contains(section.letter);
        });
        for (std::size_t s = 0; s < m_sections.size(); ++s) {
            const ClipSection &section = m_sections[s];
            // At most one row is marked first. With sections A, B and C and only B open, it is B's
            // first song and no header; with all of them closed, it is the header of A.
            m_rows.push_back({static_cast<int>(s), true, s == 0 && firstOpen == m_sections.end()});
            if (!m_expanded.contains(section.letter))
                continue;
            const bool firstSection = firstOpen != m_sections.end() && firstOpen->letter == section.letter;
            for (std::size_t r = 0; r < section.rows.size(); ++r)
                m_rows.push_back({section.rows[r], false, firstSection && r == 0});
        }
    }
    // Songs measured earlier keep their real height here, so opening or closing a section doesn't
    // fall back to guesses for them.
    m_heights.resize(m_rows.size());
    for (std::size_t r = 0; r < m_rows.size(); ++r)
        m_heights[r] = estimatedHeight(m_rows[r]);
    showPlaceholder(m_items.empty());
    placeRows();
}

void ClipListPanel::refreshRows(const VectorSplice &splice)
{
    // The splice speaks of item indexes, and with sections a row's position differs from its
    // item's index, so the rows are searched. The tiles themselves are replaced later, when
    // `rowWidget` finds that their item differs.
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const Row &row = m_rows[r];
        const auto index = static_cast<std::size_t>(row.index);
        if (!row.header && index >= splice.at && index < splice.at + splice.inserted)
            m_heights[r] = estimatedHeight(row);
    }
    placeRows();
}

// Gives the widget for a row, reused if it still fits and built if not, and reports its height
// through `height`.
QWidget *ClipListPanel::rowWidget(const Row &row, int &height)
{
    const int width = m_list->viewport()->width();
    if (row.header) {
        const ClipSection &section = m_sections[row.index];
        // Keyed by letter, so a header is found again after a rebuild in which its section moved.
        BuiltRow &built = m_builtHeaders[section.letter];
        // The wrapper was given the first flag when the header was built, so a change of it needs
        // a new one. Text, arrow and check state are only refreshed.
        if (built.widget && built.first != row.first)
            retire(built);
        if (built.widget)
            refreshHeader(static_cast<QToolButton *>(built.row), row.index);
        else
            makeHeader(row.index, row.first, built);
        height = heightOf(built.widget, width);
        // Kept as the estimate for headers that are not in view.
        m_headerHeight = height;
        return built.widget;
    }
    const ClipItem &item = m_items[row.index];
    // A song listed twice gets a row of its own for each place it is shown at.
    QString key = item.clipId();
    if (m_placedTiles.contains(key))
        key += QChar(0x1F) + QString::number(row.index);
    m_placedTiles.insert(key);
    // The first place of a song in view uses the plain id, a later one adds a separator and the
    // item's index. With a song at items 3 and 7, both visible, the second has a key ending in 7;
    // once item 3 scrolls away, item 7 takes the plain key and can reuse that tile.
    BuiltRow &built = m_builtTiles[key];
    // A tile is not updated after it is made. A different item, first flag or guest flag therefore
    // means a new one.
    if (built.widget
        && (built.first != row.first || built.guest != m_guest || static_cast<ClipTile *>(built.row)->item() != item))
        retire(built);
    if (!built.widget) {
        makeTile(item, row.first, m_guest, built);
        // A fresh tile may have other lines than the old one, so the stored height no longer
        // counts.
        m_tileHeights.remove(item.clipId());
    }
    const auto known = m_tileHeights.constFind(item.clipId());
    // Measured once and then looked up, which spares the layout work on each scroll step. Two
    // places of one song share the height.
    height = known != m_tileHeights.cend() ? *known : heightOf(built.widget, width);
    m_tileHeights.insert(item.clipId(), height);
    return built.widget;
}

// Lays out the rows for the current scroll value and size. The list pointer is tested because the
// scroll area can call back before the constructor has stored it, and again while the destructor
// takes it down.
void ClipListPanel::placeRows()
{
    // Placing shows and sizes rows, which can come back here through the viewport's resize.
    if (m_placing || !m_list)
        return;
    m_placing = true;
    QWidget *viewport = m_list->viewport();
    const int width = viewport->width();
    if (width != m_measuredWidth) {
        // Wrapped lines change height with the width: measure again as rows come into view.
        m_measuredWidth = width;
        m_tileHeights.clear();
        m_headerHeight = 0;
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            m_heights[r] = estimatedHeight(m_rows[r]);
    }
    QScrollBar *bar = m_list->verticalScrollBar();
    std::vector<std::pair<int, QWidget *>> shown;
    QSet<QWidget *> keep;
    // Built rows are measured; a height that differs from its estimate moves the rows below, so
    // the visible range is found again (a few rounds at most: only rows in view are measured).
    for (int round = 0; round < 4; ++round) {
        // Cleared in each round; otherwise every song would look like a second copy of itself from
        // the second round on.
        m_placedTiles.clear();
        // One entry more than there are rows: the last one holds where the next row would start.
        m_tops.resize(m_rows.size() + 1);
        int y = kListPadding;
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            m_tops[r] = y;
            y += m_heights[r] + kRowGap;
        }
        m_tops[m_rows.size()] = y;
        // Takes off the gap after the last row and adds the lower padding. Two rows of 52 px start
        // at 4 and 58, `y` ends at 112, and the total is 112 - 2 + 4 = 114.
        const int total = m_rows.empty() ? 0 : y - kRowGap + kListPadding;
        {
            const QSignalBlocker quiet(bar);
            bar->setRange(0, std::max(0, total - viewport->height()));
            bar->setPageStep(viewport->height());
        }
        // Read after the range is set, because a shorter list can clamp the bar's value.
        const int top = bar->value();
        const int bottom = top + viewport->height();
        // Finds the first row that starts below the top edge and steps back one, to the row that
        // reaches across it. With rows at 4 and 58, a scroll value of 30 gives row 0 and 60 gives
        // row 1. At 0 the step back gives -1, which is raised to 0; an empty list ends there too,
        // and the loop below doesn't run.
        auto first = std::upper_bound(m_tops.begin(), m_tops.end() - 1, top) - m_tops.begin() - 1;
        first = std::max<std::ptrdiff_t>(first, 0);
        shown.clear();
        bool moved = false;
        for (auto r = static_cast<std::size_t>(first); r < m_rows.size() && m_tops[r] < bottom; ++r) {
            int height = 0;
            QWidget *widget = rowWidget(m_rows[r], height);
            shown.emplace_back(static_cast<int>(r), widget);
            // The new height is used for the tops in the next round, so a wrong guess shifts the
            // rows below it before they are placed.
            if (height != m_heights[r]) {
                m_heights[r] = height;
                moved = true;
            }
        }
        if (!moved)
            break;
    }
    const int top = bar->value();
    for (const auto &[r, widget] : shown) {
        // The tops count from the start of the content, the geometry from the viewport's edge: a
        // row at 58 with the bar at 40 sits at 18.
        widget->setGeometry(0, m_tops[r] - top, width, m_heights[r]);
        widget->show();
        keep.insert(widget);
    }
    // Retires the rows that left the view, and also those an earlier round built before the
    // heights moved them out of it.
    for (auto *built : {&m_builtTiles, &m_builtHeaders}) {
        for (auto it = built->begin(); it != built->end();) {
            if (keep.contains(it->widget)) {
                ++it;
                continue;
            }
            retire(*it);
            it = built->erase(it);
        }
    }
    m_placing = false;
}

// Also called by the constructor, to set the normal colours. The type selector keeps the border
// and background off the labels inside the panel.
void ClipListPanel::setHighlighted(bool on)
{
    m_highlighted = on;
    const QColor background = on ? shadedSurface(m_config.accent, 0.12) : Palette::background;
    const QColor border = on ? m_config.accent : kPanelBorder;
    setStyleSheet(QStringLiteral("ClipListPanel { background: %1; border: 1px solid %2; border-radius: 6px; }")
                      .arg(background.name(), border.name()));
}

// The one test behind entering, moving and dropping, so they follow the same rule. It gives
// nothing if the panel takes no drops, the data holds no song or the config turns the song down.
std::optional<QString> ClipListPanel::acceptedClip(const QMimeData *mime) const
{
    if (!m_config.onWillAccept)
        return std::nullopt;
    const auto dragged = clipDragDataFrom(mime);
    if (!dragged || !m_config.onWillAccept(dragged->clipId))
        return std::nullopt;
    return dragged->clipId;
}

void ClipListPanel::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptedClip(event->mimeData())) {
        event->acceptProposedAction();
        setHighlighted(true);
    } else {
        event->ignore();
    }
}

void ClipListPanel::dragMoveEvent(QDragMoveEvent *event)
{
    // Asked again on each move, so the answer can change while the drag is over the panel.
    if (acceptedClip(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ClipListPanel::dragLeaveEvent(QDragLeaveEvent *event)
{
    setHighlighted(false);
    QFrame::dragLeaveEvent(event);
}

void ClipListPanel::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the highlight has to be taken off here, even if
    // the song is then turned down.
    setHighlighted(false);
    const auto clip = acceptedClip(event->mimeData());
    if (!clip) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The action is already accepted at this point, so what the callback does has no bearing on
    // it.
    if (m_config.onAccept)
        runGuarded([&] { m_config.onAccept(*clip); }, "song drop");
}
