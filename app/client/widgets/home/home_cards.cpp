/*
 * Builds the cards of the Home tab and the helpers they share for the frame, the title and
 * emptying a layout. The call-to-action card is built with empty labels and then filled through
 * setSpec, which is also the way later updates arrive, so first and later contents take one path.
 * The activity card rebuilds its rows when its lines change. The phone widgets hide themselves at
 * zero size.
 */
#include "widgets/home/home_cards.h"

#include "services/guest/phone_session_owner.h"
#include "state/packs/download_rate_meter.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

void styleHomeCard(QFrame *card)
{
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The selector matches this property and not just the class, because QLabel is a QFrame too: a
    // bare QFrame rule would give the labels inside the card their own background and corners.
    card->setProperty("homeCard", true);
    card->setStyleSheet(QStringLiteral("QFrame[homeCard=\"true\"] { background: %1; border-radius: 12px; }")
                            .arg(Palette::surface.name()));
}

void clearHomeLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearHomeLayout(inner);
        }
        // takeAt gives up ownership of the item, so it is deleted here. For a nested layout the
        // item is that layout itself, emptied first so that its widgets do not stay behind on the
        // card.
        delete item;
    }
}

QLabel *homeCardTitle(const QString &text, QWidget *parent)
{
    QLabel *title = makePlainLabel(text, parent);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: white;"));
    return title;
}

HomeCtaCard::HomeCtaCard(Spec spec, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(spec.key);
    styleHomeCard(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    m_icon = makePlainLabel(QString(), this);
    m_icon->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(Palette::accent.lighter(150).name()));
    m_icon->setAlignment(Qt::AlignTop);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = homeCardTitle(QString(), this);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_line = makePlainLabel(QString(), this);
    m_line->setWordWrap(true);
    m_line->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::muted.name()));
    texts->addWidget(m_line);
    row->addLayout(texts, 1);
    m_chevron = makePlainLabel(QStringLiteral("›"), this);
    m_chevron->setStyleSheet(QStringLiteral("color: %1; font-size: 22px;").arg(Palette::muted.name()));
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Comes last because setSpec writes to the labels made above and adds the button to the row
    // through layout().
    setSpec(std::move(spec));
}

void HomeCtaCard::setSpec(Spec spec)
{
    m_spec = std::move(spec);
    setObjectName(m_spec.key);
    setPlainText(m_icon, m_spec.icon);
    setPlainText(m_title, m_spec.title);
    setPlainText(m_line, m_spec.line);
    m_line->setVisible(!m_spec.line.isEmpty());
    m_chevron->setVisible(m_spec.chevron);
    // The button is made anew on each call. The old one may be the sender of the click that led
    // here, so it is detached now and deleted later from the event loop.
    if (m_button) {
        m_button->hide();
        m_button->setParent(nullptr);
        m_button->deleteLater();
        m_button = nullptr;
    }
    if (!m_spec.buttonText.isEmpty()) {
        auto *button = new QPushButton(m_spec.buttonText, this);
        button->setObjectName(m_spec.buttonKey);
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                             "border-radius: 6px; padding: 6px 14px; }")
                                  .arg(Palette::accent.name()));
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_spec.onButton)
                m_spec.onButton();
        });
        // The cast relies on the row layout set in the constructor staying in place. The button
        // lands after the chevron, at the end of the row.
        static_cast<QHBoxLayout *>(layout())->addWidget(button, 0, Qt::AlignVCenter);
        m_button = button;
    }
    setCursor(m_spec.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void HomeCtaCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // A left button let go outside the card runs nothing, so dragging off the card cancels the
    // tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_spec.onTap) {
        // The action may replace this card; run it from a copy.
        const auto tap = m_spec.onTap;
        tap();
    }
}

HomeActivityCard::HomeActivityCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("home-activity-card"));
    styleHomeCard(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    column->addWidget(homeCardTitle(QStringLiteral("Recent activity"), this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    column->addLayout(m_rows);
}

void HomeActivityCard::setLines(const QStringList &lines)
{
    // m_built lets the first call through even with an empty list, which equals the initial
    // m_lines; without it the "No recent activity yet" row would never appear.
    if (m_built && lines == m_lines)
        return;
    m_built = true;
    m_lines = lines;
    clearHomeLayout(m_rows);
    if (lines.isEmpty()) {
        QLabel *empty = makePlainLabel(QStringLiteral("No recent activity yet"), this);
        empty->setObjectName(QStringLiteral("home-activity-empty"));
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::muted.name()));
        m_rows->addWidget(empty);
        return;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QLabel *row = makePlainLabel(QStringLiteral("•  ") + lines[i], this);
        row->setObjectName(QStringLiteral("activity-%1").arg(i));
        row->setWordWrap(true);
        row->setStyleSheet(QStringLiteral("color: white;"));
        m_rows->addWidget(row);
    }
}

namespace {

/// Takes no room and is never drawn.
void showNothing(QWidget *w)
{
    w->setFixedSize(0, 0);
    w->hide();
}

} // namespace

PhoneComputerCard::PhoneComputerCard(bool hasComputerActions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("phone-computer-card"));
    // A computer never names a saved phone host; the answer changes nothing here.
    if (hasComputerActions)
        (void)bootNamesASavedHost();
    showNothing(this);
}

PhoneOwnMusicCard::PhoneOwnMusicCard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("phone-own-music-card"));
    (void)bootNamesASavedHost();
    showNothing(this);
}

PhoneFirstSoundHero::PhoneFirstSoundHero(Clock *clock, QWidget *parent)
    : QWidget(parent)
    , m_meter(clock ? std::make_unique<DownloadRateMeter>(*clock, [this] { update(); }) : nullptr)
{
    setObjectName(QStringLiteral("phone-first-sound-hero"));
    showNothing(this);
}

// The meter's callback calls update() on this widget, so the meter is reset while the widget is
// still whole. The destructor is defined here because unique_ptr needs the complete
// DownloadRateMeter type to delete it.
PhoneFirstSoundHero::~PhoneFirstSoundHero()
{
    if (m_meter)
        m_meter->reset();
}
