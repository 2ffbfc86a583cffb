#include "widgets/account/page_parts.h"

#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

QLabel *wrappedLabel(const QString &text, QWidget *parent, const char *key)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (key)
        label->setObjectName(QString::fromUtf8(key));
    return label;
}

QPushButton *keyedButton(const QString &text, const char *key, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromUtf8(key));
    return b;
}

QPushButton *textButton(const QString &text, const char *key, QWidget *parent)
{
    QPushButton *b = keyedButton(text, key, parent);
    b->setFlat(true);
    QPalette palette = b->palette();
    palette.setColor(QPalette::ButtonText, Palette::accent.lighter(170));
    b->setPalette(palette);
    return b;
}

QVBoxLayout *centredScrollColumn(QWidget *page, int maxWidth, int spacing, QMargins margins)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *scrolled = new QWidget;
    auto *centre = new QHBoxLayout(scrolled);
    centre->setContentsMargins(margins);
    auto *content = new QWidget(scrolled);
    content->setMaximumWidth(maxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(1);
    centre->addWidget(content, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(scrolled);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QFont scaledFont(QFont font, double factor, bool bold)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QWidget *centredColumn(const char *key, int maxWidth, QVBoxLayout *&content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *row = new QHBoxLayout(holder);
    auto *inner = new QWidget(holder);
    inner->setObjectName(QString::fromUtf8(key));
    inner->setMaximumWidth(maxWidth);
    content = new QVBoxLayout(inner);
    content->setSpacing(12);
    row->addStretch(1);
    row->addWidget(inner, 100);
    row->addStretch(1);
    scroll->setWidget(holder);
    return scroll;
}
