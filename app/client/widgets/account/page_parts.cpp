#include "widgets/account/page_parts.h"

#include "widgets/style/palette.h"

#include <QLabel>
#include <QPushButton>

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

QFont scaledFont(QFont font, double factor, bool bold)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}
