/*
 * Builds the printable guest card, a page that stays black on white whatever the app's theme, and
 * the join instructions it shares with the guest-access section. The card takes its payloads and
 * network name at construction and never updates them, while JoinInstructions can be given a new
 * name at any time. Each code becomes a tile, and arrangeTiles() sets the tiles side by side or
 * stacked, once at construction and again on each resize. Closing goes through the nearest
 * Navigator above the page.
 */
#include "widgets/guests/guest_card.h"

#include "generated/product_copy.h"
#include "widgets/account/page_parts.h"
#include "widgets/guests/payload_qr.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/plain_text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

namespace {

/// Secondary lines on the printed card: grey, and still dark enough to read on white paper.
const QColor kCardGrey = QColor::fromRgb(0x55, 0x55, 0x55);

// Sets the colour on the label's own palette, so it holds against the palette inherited from the
// parents. Only WindowText is changed, the role a QLabel normally draws its text with.
void paint(QLabel *label, const QFont &font, const QColor &color)
{
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

/// One code on the card: an optional heading, the code, an optional caption no wider than the code.
QWidget *cardQr(const char *key, const QString &heading, const QString &payload, const QString &caption,
                QWidget *parent)
{
    auto *tile = new QWidget(parent);
    tile->setObjectName(QString::fromLatin1(key));
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (!heading.isEmpty()) {
        QLabel *title = makePlainLabel(heading, tile);
        paint(title, scaledFont(title->font(), 1.15, true), Qt::black);
        title->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
    }
    // The code is the one fixed part of a tile; an empty heading or caption adds no widget and so
    // takes no space.
    column->addWidget(new PayloadQr(payload, GuestCardPage::kQrSide, tile), 0, Qt::AlignHCenter);
    if (!caption.isEmpty()) {
        QLabel *line = makePlainLabel(caption, tile);
        paint(line, scaledFont(line->font(), 0.85, false), kCardGrey);
        line->setAlignment(Qt::AlignHCenter);
        line->setWordWrap(true);
        // The code's side plus its frame on the left and right. A long network name wraps within
        // that width instead of widening the tile, whose size hint arrangeTiles() uses to choose
        // the direction.
        line->setFixedWidth(GuestCardPage::kQrSide + 2 * PayloadQr::kFrame);
        column->addWidget(line, 0, Qt::AlignHCenter);
    }
    return tile;
}

/// Leaves the card as the system back would: through the navigator above it.
void leave(QWidget *page)
{
    // Walks up from the parent and stops at the nearest Navigator, so an outer one is left alone.
    // A page that stands under none stays open.
    for (QWidget *w = page->parentWidget(); w; w = w->parentWidget())
        if (auto *navigator = qobject_cast<Navigator *>(w)) {
            navigator->maybePop();
            return;
        }
}

} // namespace

JoinInstructions::JoinInstructions(const QString &networkName, const QFont &font, const QColor &color,
                                   bool alignStart, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("join-instructions"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const Qt::Alignment align = alignStart ? Qt::AlignLeft : Qt::AlignHCenter;
    for (const QString &text : {QStringLiteral("Scan the host's join code with your phone camera."),
                                QStringLiteral("No app yet? Open the link to see how to get it.")}) {
        QLabel *line = wrappedLabel(text, this);
        paint(line, font, color);
        line->setAlignment(align);
        column->addWidget(line);
    }
    // The name is free text, which a QLabel in its default format could take for rich text, so
    // this line is made and filled through the plain-text helpers.
    m_wifi = makePlainLabel(QString(), this);
    m_wifi->setObjectName(QStringLiteral("join-instructions-wifi"));
    m_wifi->setWordWrap(true);
    paint(m_wifi, font, color);
    m_wifi->setAlignment(align);
    column->addWidget(m_wifi);
    // The line is created empty and filled here, so the first name and later ones follow the same
    // rules.
    setNetworkName(networkName);
}

// Spaces around the name are ignored: " Cafe " is shown as "Cafe", and a name of spaces only gives
// the general sentence.
void JoinInstructions::setNetworkName(const QString &networkName)
{
    const QString name = networkName.trimmed();
    setPlainText(m_wifi, name.isEmpty() ? QStringLiteral("Be on the same Wi-Fi as the host.")
                                        : ProductCopy::sharedJoinWifiNamed(name));
}

GuestCardPage::GuestCardPage(const QString &joinPayload, const std::optional<QString> &wifiPayload,
                             const QString &networkName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("guest-card-page"));
    // A child widget does not paint its own background by default; without this the white Window
    // colour below would not show.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    white.setColor(QPalette::Text, Qt::black);
    white.setColor(QPalette::ButtonText, Qt::black);
    white.setColor(QPalette::Button, Qt::white);
    setPalette(white);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("guest-card-bar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 8, 8);
    auto *barTitle = new QLabel(QStringLiteral("Guest card"), bar);
    paint(barTitle, scaledFont(barTitle->font(), 1.2, true), Qt::black);
    barRow->addWidget(barTitle, 1);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("guest-card-close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { leave(this); });
    barRow->addWidget(close);
    page->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *body = new QWidget(scroll);
    body->setPalette(white);
    // The body lies in the scroll area's viewport, so it fills its own background instead of
    // relying on what the viewport paints.
    body->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Join the mix"), body);
    paint(title, scaledFont(title->font(), 2.0, true), Qt::black);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(new JoinInstructions(networkName, font(), kCardGrey, false, body));

    m_tiles = new QWidget(body);
    m_tileRow = new QBoxLayout(QBoxLayout::LeftToRight, m_tiles);
    m_tileRow->setContentsMargins(0, 0, 0, 0);
    // A missing and an empty payload are treated alike: no Wi-Fi tile. The join code then needs no
    // heading to tell it apart, as the page title already says "Join the mix".
    const bool withWifi = wifiPayload && !wifiPayload->isEmpty();
    if (withWifi)
        m_tileRow->addWidget(cardQr("guest-card-wifi-qr", QStringLiteral("Join the Wi-Fi"), *wifiPayload,
                                    networkName, m_tiles),
                             0, Qt::AlignHCenter | Qt::AlignTop);
    m_tileRow->addWidget(cardQr("guest-card-join-qr", withWifi ? QStringLiteral("Join the mix") : QString(),
                                joinPayload, QString(), m_tiles),
                         0, Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(m_tiles, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(body);
    page->addWidget(scroll, 1);
    // The width is still provisional here; resizeEvent() repeats the choice once the page gets its
    // real size.
    arrangeTiles();
}

void GuestCardPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeTiles();
}

void GuestCardPage::arrangeTiles()
{
    // Side by side while both fit (32 apart), else one under the other (24 apart).
    int across = 0;
    for (int i = 0; i < m_tileRow->count(); ++i)
        if (QWidget *tile = m_tileRow->itemAt(i)->widget())
            across += tile->sizeHint().width();
    // Gaps stand only between tiles, so one tile adds 0 and two add 32; the lower bound keeps an
    // empty row from giving a negative width.
    across += 32 * std::max(0, m_tileRow->count() - 1);
    // 48 is the body's left and right margin of 24 each. Two tiles of 250, for example, need 250 +
    // 250 + 32 = 532, so they share a row from a page width of 580 and are stacked at 579.
    const bool oneRow = across <= width() - 48;
    m_tileRow->setDirection(oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_tileRow->setSpacing(oneRow ? 32 : 24);
}
