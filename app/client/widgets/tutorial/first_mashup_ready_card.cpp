/*
 * Shows a card at the top of its parent while a notice is visible, with a button that runs an
 * action supplied from outside. The notice's change signal leads to `refresh()`, which reads
 * visibility and the action afresh, then sizes the card and lifts it above its siblings. An event
 * filter on the parent repeats the sizing on each resize, since no layout of the parent is asked
 * to place the card.
 */
#include "widgets/tutorial/first_mashup_ready_card.h"

#include "services/tutorial/first_mashup_ready_notice.h"
#include "widgets/style/palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {
constexpr int kMaxWidth = 520;
constexpr int kMargin = 12;
} // namespace

FirstMashupReadyCard::FirstMashupReadyCard(FirstMashupReadyNotice *notice, OpenLiveMix openLiveMix, QWidget *parent)
    : QFrame(parent)
    , m_notice(notice)
    , m_openLiveMix(std::move(openLiveMix))
{
    setObjectName(QStringLiteral("first-mashup-ready-card"));
    setStyleSheet(QStringLiteral("#first-mashup-ready-card { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                 "QLabel { color: #F5F5F5; background: transparent; }"
                                 "QPushButton, QToolButton { color: #C6A6FF; background: transparent; border: none; "
                                 "font-weight: bold; padding: 4px 8px; }")
                      .arg(Palette::surface.name(), Palette::accent.name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    auto *sparkle = new QLabel(QStringLiteral("✦"), this);
    sparkle->setStyleSheet(QStringLiteral("color: #FFD54F;"));
    auto *text = new QLabel(QStringLiteral("Your first song is ready for mashups."), this);
    text->setWordWrap(true);
    m_open = new QPushButton(QStringLiteral("Open Live Mix"), this);
    m_open->setObjectName(QStringLiteral("first-mashup-ready-open"));
    m_open->setFlat(true);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("first-mashup-ready-close"));
    m_close->setText(QStringLiteral("✕"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setAutoRaise(true);
    row->addWidget(sparkle);
    row->addWidget(text, 1);
    row->addWidget(m_open);
    row->addWidget(m_close);

    connect(m_open, &QPushButton::clicked, this, [this] {
        // The action is fetched into a local before the notice closes, so whatever the close sets
        // off can't change which action this press runs. An empty answer still closes the notice.
        const std::function<void()> action = m_openLiveMix ? m_openLiveMix() : std::function<void()>();
        if (m_notice)
            m_notice->close();
        if (action)
            action();
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_notice)
            m_notice->close();
    });
    if (notice)
        connect(notice, &FirstMashupReadyNotice::changed, this, &FirstMashupReadyCard::refresh);
    if (parent)
        parent->installEventFilter(this);
    refresh();
}

bool FirstMashupReadyCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void FirstMashupReadyCard::refresh()
{
    const bool shows = m_notice && m_notice->visible();
    // The callback is called here just to see whether it yields an action; the action itself isn't
    // run.
    m_open->setVisible(m_openLiveMix && m_openLiveMix());
    setVisible(shows);
    if (shows) {
        place();
        raise();
    }
}

void FirstMashupReadyCard::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    // A host 800 wide gives a card of 520 at x = 140; one 400 wide gives 376 at x = 12. Below 24
    // the width stops at 0 instead of going negative.
    const int width = std::max(0, std::min(kMaxWidth, host->width() - 2 * kMargin));
    // The wrapping label makes the height depend on the width; the size hint serves when the
    // layout reports no such height.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((host->width() - width) / 2, kMargin, width, height);
}
