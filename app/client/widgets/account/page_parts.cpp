#include "widgets/account/page_parts.h"

#include "widgets/style/palette.h"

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
