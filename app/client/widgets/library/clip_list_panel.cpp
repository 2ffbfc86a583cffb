#include "widgets/library/clip_list_panel.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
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
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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

ClipTile::ClipTile(ClipItem item, QColor accent, std::function<void()> onTap, bool dragEnabled, bool guest,
                   QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_onTap(std::move(onTap))
{
    const QString id = m_item.clipId();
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
    event->accept();
}

void ClipTile::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tap && m_onTap)
        runGuarded(m_onTap, "song tap");
}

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
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(m_scroll, 1);
    setHighlighted(false);
    rebuildBody();
}

void ClipListPanel::setItems(std::vector<ClipItem> items)
{
    if (items.size() < kClipSectionThreshold)
        m_expanded.clear();
    m_items = std::move(items);
    rebuildBody();
}

void ClipListPanel::setSectionExpanded(const QString &letter, bool expanded)
{
    if (expanded ? !m_expanded.insert(letter).second : m_expanded.erase(letter) == 0)
        return;
    rebuildBody();
}

QWidget *ClipListPanel::makeTile(const ClipItem &item, bool first, QWidget *parent)
{
    std::function<void()> tap;
    if (m_config.onTap)
        tap = [onTap = m_config.onTap, id = item.clipId()] { onTap(id); };
    const bool guest = m_config.isGuest && m_config.isGuest();
    QWidget *tile = new ClipTile(item, m_config.accent, std::move(tap), m_config.dragEnabled, guest, parent);
    return m_config.wrapRow ? m_config.wrapRow(item.clipId(), first, tile) : tile;
}

void ClipListPanel::rebuildBody()
{
    m_header->setText(ProductCopy::libraryPanelTitle(QString::number(m_items.size()), m_config.title));
    // A section header may be rebuilding its own panel from its signal: retire the old rows later.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("clip-list-body"));
    body->setStyleSheet(QStringLiteral("#clip-list-body { background: transparent; }"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    if (m_items.empty()) {
        QWidget *empty = m_config.emptyPlaceholder ? m_config.emptyPlaceholder(body) : nullptr;
        if (!empty) {
            QLabel *label = makePlainLabel(QStringLiteral("No songs"), body);
            label->setObjectName(QStringLiteral("clip-list-empty"));
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(Palette::muted.name()));
            empty = label;
        }
        column->addWidget(empty, 1);
    } else if (m_items.size() < kClipSectionThreshold) {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            column->addWidget(makeTile(m_items[i], i == 0, body));
        column->addStretch(1);
    } else {
        const std::vector<ClipSection> sections = clipSections(m_items);
        std::optional<QString> firstOpen;
        for (const ClipSection &section : sections) {
            if (m_expanded.contains(section.letter)) {
                firstOpen = section.letter;
                break;
            }
        }
        for (std::size_t s = 0; s < sections.size(); ++s) {
            const ClipSection &section = sections[s];
            const bool open = m_expanded.contains(section.letter);
            auto *header = new QToolButton(body);
            header->setObjectName(QStringLiteral("section-") + section.letter);
            header->setCheckable(true);
            header->setChecked(open);
            header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            header->setText(ProductCopy::librarySectionTitle(QString::number(section.rows.size()), section.letter));
            header->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 13px; font-weight: 600; "
                                                 "border: none; text-align: left; padding: 6px 8px; }"));
            connect(header, &QToolButton::toggled, this,
                    [this, letter = section.letter](bool on) { setSectionExpanded(letter, on); });
            column->addWidget(m_config.wrapRow ? m_config.wrapRow(std::nullopt, s == 0 && !firstOpen, header) : header);
            if (!open)
                continue;
            for (std::size_t r = 0; r < section.rows.size(); ++r)
                column->addWidget(makeTile(m_items[section.rows[r]], section.letter == firstOpen && r == 0, body));
        }
        column->addStretch(1);
    }
    m_scroll->setWidget(body);
}

void ClipListPanel::setHighlighted(bool on)
{
    m_highlighted = on;
    const QColor background = on ? shadedSurface(m_config.accent, 0.12) : Palette::background;
    const QColor border = on ? m_config.accent : kPanelBorder;
    setStyleSheet(QStringLiteral("ClipListPanel { background: %1; border: 1px solid %2; border-radius: 6px; }")
                      .arg(background.name(), border.name()));
}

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
    setHighlighted(false);
    const auto clip = acceptedClip(event->mimeData());
    if (!clip) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (m_config.onAccept)
        runGuarded([&] { m_config.onAccept(*clip); }, "song drop");
}
