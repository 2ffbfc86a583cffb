/*
 * Draws a discovered host as a clickable card and runs the caller's pick function on a left click;
 * the caller may add its own widgets to the row after construction.
 */
#include "widgets/guests/host_pick_card.h"

#include "widgets/account/page_parts.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

HostPickCard::HostPickCard(const DiscoveredHost &host, const QString &secondLine, std::function<void()> pick,
                           QWidget *parent)
    : QFrame(parent)
    , m_pick(std::move(pick))
    , m_row(new QHBoxLayout(this))
{
    setFrameShape(QFrame::StyledPanel);
    setCursor(Qt::PointingHandCursor);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(28, 28));
    m_row->addWidget(icon);
    auto *text = new QVBoxLayout;
    QLabel *name = makePlainLabel(host.eventName.value_or(host.hostName), this);
    name->setFont(scaledFont(name->font(), 1.1, true));
    text->addWidget(name);
    QLabel *second = makePlainLabel(secondLine, this);
    QPalette palette = second->palette();
    palette.setColor(QPalette::WindowText, Palette::muted);
    second->setPalette(palette);
    text->addWidget(second);
    // The text takes the spare width, so a widget added later through row() lands at the far end.
    m_row->addLayout(text, 1);
}

void HostPickCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release, and only inside the card, so a press dragged off it picks nothing; an empty
    // pick function is skipped.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_pick)
        m_pick();
}
