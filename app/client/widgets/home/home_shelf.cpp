/*
 * Turns the shelf's inputs into a flat list of tile specs and shows them as a card of tappable
 * covers with mix buttons. New specs are compared with the last ones: equal ones touch no widget,
 * the same tiles in the same order are refilled in place, and anything else rebuilds the card.
 * Layout also runs on its own, from the column follower and from resizes, and picks a scrolling
 * row or a grid. The laid tiles must stay in the order of the specs, since in-place updates pair
 * the two by index.
 */
#include "widgets/home/home_shelf.h"

#include "generated/product_copy.h"
#include "models/library/playlist_cover.h"
#include "widgets/home/home_cards.h"
#include "widgets/home/home_layout.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kTileWidth = 136;
constexpr double kCoverHeight = 48;
constexpr double kGridCoverHeight = 40;
// Serves as both the extra height of the scroll area and the height of the bar itself, so the two
// stay equal.
constexpr int kRowBar = 6;

/// The text scaler's factor; the platform scales every size alike.
double textScale()
{
    return layoutTextScale(platformTextScale());
}

} // namespace

bool ShelfTileSpec::operator==(const ShelfTileSpec &o) const
{
    // Two std::function objects can't be compared, so only the presence of onOpen counts: it
    // decides the cursor and whether a tap does anything. A field added to the spec must be added
    // here too, or setInputs takes a change in it for no change.
    return tileKey == o.tileKey && openKey == o.openKey && mixKey == o.mixKey && title == o.title && count == o.count
           && coverName == o.coverName && initial == o.initial && mainPlaylists == o.mainPlaylists
           && vocalPlaylists == o.vocalPlaylists && mixLabel == o.mixLabel && mixTooltip == o.mixTooltip
           && bool(onOpen) == bool(o.onOpen);
}

std::vector<ShelfTileSpec> shelfTiles(const HomeShelfInputs &in)
{
    std::vector<ShelfTileSpec> tiles;
    // The outer optional decides whether the tile is offered, the inner one is a count that may be
    // unknown. mainPlaylists stays empty here, which ShelfTile::setSpec relies on to withhold the
    // count from the button.
    if (in.allMusic) {
        ShelfTileSpec all;
        all.tileKey = QStringLiteral("home-start-all-music");
        all.openKey = QStringLiteral("home-start-open-all-music");
        all.mixKey = QStringLiteral("home-start-mix-all-music");
        all.title = QStringLiteral("All my music");
        all.count = *in.allMusic;
        all.initial = QStringLiteral("♪");
        all.onOpen = in.onOpenLibrary;
        all.mixLabel = QStringLiteral("your music");
        tiles.push_back(std::move(all));
    }
    for (const HomeShelfInputs::Playlist &p : in.playlists) {
        ShelfTileSpec tile;
        tile.tileKey = QStringLiteral("home-playlist-shelf-") + p.name;
        tile.openKey = QStringLiteral("home-playlist-shelf-open-") + p.name;
        tile.mixKey = QStringLiteral("home-playlist-shelf-mix-") + p.name;
        // A given displayName decides the title alone, so demo playlists then get no suffix here.
        // Keys, cover colours and the initial keep using p.name, so a new shown name leaves the
        // tile's identity alone and can be applied in place.
        if (in.displayName)
            tile.title = in.displayName(p.name);
        else
            tile.title = in.demoPlaylists.contains(p.name) ? p.name + QStringLiteral(" · ") : p.name;
        tile.count = p.count;
        tile.coverName = p.name;
        tile.initial = shelfTileInitial(p.name);
        // Callback and name are captured by value, because the tile can outlive the inputs this
        // loop reads.
        if (in.onOpenPlaylist)
            tile.onOpen = [open = in.onOpenPlaylist, name = p.name] { open(name); };
        tile.mainPlaylists = {p.name};
        tile.mixLabel = tile.title;
        tile.mixTooltip = ProductCopy::openPlaylistMixTooltip(p.name);
        tiles.push_back(std::move(tile));
    }
    // A pack opens its main playlist and takes its cover colours from it, while title and initial
    // come from the label. Without vocals, vocalPlaylists stays nullopt rather than an empty list.
    for (const HomePackEntry &pack : in.packs) {
        ShelfTileSpec tile;
        tile.tileKey = QStringLiteral("home-start-pack-") + pack.id;
        tile.openKey = QStringLiteral("home-start-open-pack-") + pack.id;
        tile.mixKey = QStringLiteral("home-start-mix-pack-") + pack.id;
        tile.title = pack.label;
        tile.count = pack.count;
        tile.coverName = pack.main;
        tile.initial = shelfTileInitial(pack.label);
        if (in.onOpenPlaylist)
            tile.onOpen = [open = in.onOpenPlaylist, name = pack.main] { open(name); };
        tile.mainPlaylists = {pack.main};
        if (pack.vocals)
            tile.vocalPlaylists = QStringList{*pack.vocals};
        tile.mixLabel = pack.label;
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

ShelfTileFace::ShelfTileFace(QWidget *parent)
    : QWidget(parent)
{
}

void ShelfTileFace::set(const ShelfTileSpec &spec, int width, int coverHeight)
{
    const double scale = textScale();
    // The height is the cover, a gap of 6, the title block and the count line. With a cover of 48
    // and scale 1 that is 48 + 6 + 32 + 15 = 101; at scale 1.5 it is 48 + 6 + 48 + 23 = 125.
    // paintEvent repeats these sums with the same rounding, so change both together or the count
    // line may be cut off.
    setFixedSize(width, coverHeight + 6 + static_cast<int>(std::ceil(32 * scale)) + static_cast<int>(std::ceil(15 * scale)));
    if (spec.coverName) {
        std::tie(m_from, m_to) = playlistCoverColors(*spec.coverName);
    } else {
        m_from = Palette::accent;
        m_to = Palette::accent.darker(250);
    }
    m_initial = spec.initial;
    m_title = spec.title;
    m_countLine = shelfCountLine(spec.count);
    m_coverHeight = coverHeight;
    m_onOpen = spec.onOpen;
    setCursor(m_onOpen ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(m_title);
    update();
}

void ShelfTileFace::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect cover(0, 0, width(), m_coverHeight);
    QLinearGradient gradient(cover.topLeft(), cover.bottomRight());
    gradient.setColorAt(0, m_from);
    gradient.setColorAt(1, m_to);
    QPainterPath path;
    path.addRoundedRect(QRectF(cover), 8, 8);
    painter.fillPath(path, gradient);
    QFont font = painter.font();
    font.setBold(true);
    // A third of the cover height, but at least 12: a cover of 48 gives 16, one of 40 gives 13.
    font.setPixelSize(std::max(12, m_coverHeight / 3));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(cover.adjusted(8, 0, -8, -6), Qt::AlignLeft | Qt::AlignBottom, m_initial);

    // The title in at most two lines, the second cut with an ellipsis.
    const double scale = textScale();
    font.setBold(false);
    font.setPixelSize(12);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int titleTop = m_coverHeight + 6;
    const int titleHeight = static_cast<int>(std::ceil(32 * scale));
    QTextLayout layout(m_title, font);
    layout.beginLayout();
    QStringList lines;
    // A line's length is known only once its width is set, so setLineWidth comes before the text
    // is read. The second line takes all of the remaining title, not just what fits, so that
    // elidedText has something to cut. A title that fits on one line ends the loop at n == 1 with
    // an invalid line.
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        const bool last = n == 1;
        const QString text = last ? m_title.mid(line.textStart()) : m_title.mid(line.textStart(), line.textLength());
        lines.append(last ? metrics.elidedText(text, Qt::ElideRight, width()) : text.trimmed());
    }
    layout.endLayout();
    for (qsizetype n = 0; n < lines.size(); ++n)
        painter.drawText(QRect(0, titleTop + int(n) * metrics.height(), width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, lines[n]);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Palette::muted);
    // Placed below the full title block, so the counts line up across tiles whether a title takes
    // one line or two.
    painter.drawText(QRect(0, titleTop + titleHeight, width(), static_cast<int>(std::ceil(15 * scale))),
                     Qt::AlignLeft | Qt::AlignVCenter, m_countLine);
}

void ShelfTileFace::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onOpen) {
        // Runs a local copy, because the callback may lead to new inputs that replace m_onOpen or
        // delete this widget while it still runs. Nothing here may touch the face after the call.
        const auto open = m_onOpen;
        open();
    }
}

// Keeps only a pointer to the factory, which must therefore outlive each setSpec call; the shelf
// passes its own member. The button is left to setSpec, since the factory needs a config.
ShelfTile::ShelfTile(const HomeMixButtonFactory *mixButton, QWidget *parent)
    : QWidget(parent)
    , m_mixButton(mixButton)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_face = new ShelfTileFace(this);
    column->addWidget(m_face);
    column->addSpacing(4);
}

void ShelfTile::setSpec(const ShelfTileSpec &spec, double width, double coverHeight)
{
    setObjectName(spec.tileKey);
    m_face->setObjectName(spec.openKey);
    // Rounded down so that the tiles of a grid row can't exceed the planned width: 150.7 becomes
    // 150.
    const int w = static_cast<int>(std::floor(width));
    setFixedWidth(w);
    m_face->set(spec, w, static_cast<int>(coverHeight));
    // The count is withheld without playlists, so "All my music" never turns off for a count of 0.
    const std::optional<std::int64_t> buttonCount = spec.mainPlaylists.isEmpty() ? std::nullopt : spec.count;
    MixButtonConfig config;
    config.playlists = spec.mainPlaylists;
    config.vocalPlaylists = spec.vocalPlaylists;
    config.label = spec.mixLabel;
    config.caption = QStringLiteral("Mix");
    config.tooltip = spec.mixTooltip;
    config.songCount = buttonCount;
    config.outlined = true;
    // A mix button that is already there gets the new config instead of being replaced, so the
    // widget survives changes of count or title.
    if (auto *existing = qobject_cast<MixButton *>(m_button.data())) {
        existing->setObjectName(spec.mixKey);
        existing->setConfig(std::move(config));
        return;
    }
    if (m_button || !m_mixButton || !*m_mixButton)
        return;
    // The factory may return null; the tile then shows only its face, and the next setSpec asks
    // again.
    if (QWidget *button = (*m_mixButton)(std::move(config), this)) {
        button->setObjectName(spec.mixKey);
        layout()->addWidget(button);
        m_button = button;
    }
}

HomePlaylistShelf::HomePlaylistShelf(HomeMixButtonFactory mixButton, QWidget *parent)
    : QFrame(parent)
    , m_mixButton(std::move(mixButton))
{
    setObjectName(QStringLiteral("home-playlist-shelf"));
    styleHomeCard(this);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(8);
    // Does nothing before the first setInputs, when there are no tiles to lay. The argument is
    // unused because layTiles asks the follower for the columns itself.
    m_follower = new HomeLayoutFollower(this, [this](int) {
        if (m_built)
            layTiles();
    });
}

int HomePlaylistShelf::columns() const
{
    return m_follower->columns();
}

void HomePlaylistShelf::setInputs(HomeShelfInputs inputs)
{
    std::vector<ShelfTileSpec> tiles = shelfTiles(inputs);
    // Compared before the members are overwritten below, as is wasLoading. m_built keeps a first
    // call with empty inputs from passing as unchanged.
    const bool same = m_built && inputs.loading == m_inputs.loading && tiles == m_tiles;
    const bool wasLoading = m_inputs.loading;
    m_inputs = std::move(inputs);
    m_tiles = std::move(tiles);
    if (same)
        return;
    const bool first = !m_built;
    m_built = true;
    // The same tiles with other counts or names: no new layout.
    if (!first && !wasLoading && !m_inputs.loading && updateInPlace())
        return;
    rebuild();
}

void HomePlaylistShelf::rebuild()
{
    clearHomeLayout(m_column);
    // A null m_content makes layTiles return early, so a resize while the loading text shows lays
    // nothing.
    m_content = nullptr;
    m_laid.clear();
    if (m_inputs.loading) {
        setObjectName(QStringLiteral("home-playlist-shelf-loading-card"));
        QLabel *loading = makePlainLabel(QStringLiteral("Loading your playlists…"), this);
        loading->setObjectName(QStringLiteral("home-playlist-shelf-loading"));
        loading->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(Palette::muted.name()));
        m_column->addWidget(loading);
        return;
    }
    setObjectName(QStringLiteral("home-playlist-shelf"));
    setVisible(!m_tiles.empty());
    m_column->addWidget(homeCardTitle(QStringLiteral("Start a mix"), this));
    m_content = new QWidget(this);
    m_column->addWidget(m_content);
    new QVBoxLayout(m_content);
    m_content->layout()->setContentsMargins(0, 0, 0, 0);
    // Forgets the last width, so that layTiles doesn't return early when the card is rebuilt at
    // the same size and column count.
    m_laidWidth = -1;
    layTiles();
}

ShelfTile *HomePlaylistShelf::tile(const ShelfTileSpec &spec, double width, double coverHeight, QWidget *parent)
{
    auto *tile = new ShelfTile(&m_mixButton, parent);
    tile->setSpec(spec, width, coverHeight);
    m_laid.push_back(tile);
    return tile;
}

// Checks all tiles before changing one, so a mismatch leaves them untouched for rebuild. Order
// matters: going from tiles A, B to B, A fails at index 0. The sizes are those of the last layout,
// and the spacing can stay because the number of tiles is equal.
bool HomePlaylistShelf::updateInPlace()
{
    if (!m_content || m_laid.size() != m_tiles.size())
        return false;
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        if (!m_laid[i] || m_laid[i]->objectName() != m_tiles[i].tileKey)
            return false;
    }
    for (std::size_t i = 0; i < m_tiles.size(); ++i)
        m_laid[i]->setSpec(m_tiles[i], m_laidTileWidth, m_laidCoverHeight);
    return true;
}

void HomePlaylistShelf::layTiles()
{
    if (!m_content)
        return;
    const int columns = m_follower->columns();
    const QMargins margins = m_column->contentsMargins();
    const double width = contentsRect().width() - margins.left() - margins.right();
    if (columns == m_laidColumns && width == m_laidWidth)
        return;
    auto *holder = static_cast<QVBoxLayout *>(m_content->layout());
    const bool grid = columns >= 2;
    // A one-row shelf only respaces; a grid lays the tiles out anew at their new width.
    if (!grid && m_laidColumns < 2 && m_row && m_laidColumns != 0) {
        m_laidWidth = width;
        auto *row = static_cast<QHBoxLayout *>(m_row->widget()->layout());
        row->setSpacing(static_cast<int>(shelfSpacing(int(m_tiles.size()), width)));
        return;
    }
    if (grid && m_laidColumns >= 2 && m_grid
        && shelfGridFor(int(m_tiles.size()), width) == shelfGridFor(int(m_tiles.size()), m_laidWidth)) {
        // Both widths give the same plan, so the tiles already fit; the width is stored only for
        // the early return above.
        m_laidWidth = width;
        return;
    }
    m_laidColumns = columns;
    m_laidWidth = width;
    clearHomeLayout(holder);
    m_laid.clear();
    if (!grid) {
        auto *area = new QScrollArea(m_content);
        area->setObjectName(QStringLiteral("home-playlist-shelf-row"));
        area->setFrameShape(QFrame::NoFrame);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The row's thin scroll bar sits below the tiles, not over their buttons.
        area->setFixedHeight(static_cast<int>(std::ceil(shelfRowHeight(textScale()))) + kRowBar);
        area->viewport()->setAutoFillBackground(false);
        area->horizontalScrollBar()->setStyleSheet(
            QStringLiteral("QScrollBar:horizontal { height: %1px; background: transparent; }"
                           "QScrollBar::handle:horizontal { background: #555; border-radius: 3px; min-width: 24px; }"
                           "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }")
                .arg(kRowBar));
        auto *strip = new QWidget;
        auto *row = new QHBoxLayout(strip);
        row->setContentsMargins(2, 0, 2, 0);
        row->setSpacing(static_cast<int>(shelfSpacing(int(m_tiles.size()), width)));
        m_laidTileWidth = kTileWidth;
        m_laidCoverHeight = kCoverHeight;
        for (const ShelfTileSpec &spec : m_tiles)
            row->addWidget(tile(spec, kTileWidth, kCoverHeight, strip), 0, Qt::AlignTop);
        // Takes up the spare width when the strip is wider than its tiles, which keeps them at the
        // left.
        row->addStretch(1);
        // setWidget turns on the strip's autoFillBackground, so it has to be turned off after this
        // call, not before.
        area->setWidget(strip);
        area->setWidgetResizable(true);
        // The area fills what it holds; the card's surface shows through instead.
        strip->setAutoFillBackground(false);
        holder->addWidget(area);
        m_row = area;
        return;
    }
    const ShelfGridPlan plan = shelfGridFor(int(m_tiles.size()), width);
    m_laidTileWidth = plan.tileWidth;
    m_laidCoverHeight = kGridCoverHeight;
    auto *gridWidget = new QWidget(m_content);
    gridWidget->setObjectName(QStringLiteral("home-playlist-shelf-grid"));
    auto *rows = new QVBoxLayout(gridWidget);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    QHBoxLayout *row = nullptr;
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        // Starts a new row at each multiple of plan.columns, which must be at least 1. With 5
        // tiles in 3 columns, rows begin at i = 0 and i = 3; the first gets its stretch when the
        // second begins, the last one after the loop.
        if (i % std::size_t(plan.columns) == 0) {
            if (row)
                row->addStretch(1);
            row = new QHBoxLayout;
            row->setSpacing(12);
            rows->addLayout(row);
        }
        row->addWidget(tile(m_tiles[i], plan.tileWidth, kGridCoverHeight, gridWidget), 0, Qt::AlignTop);
    }
    if (row)
        row->addStretch(1);
    holder->addWidget(gridWidget);
    m_grid = gridWidget;
}

void HomePlaylistShelf::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layTiles();
}
