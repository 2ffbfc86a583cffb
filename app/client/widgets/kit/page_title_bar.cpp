/*
 * Builds a page's title row, whose back button decides at click time, from where the page then
 * lies, between the navigator's back handling and closing the page.
 */
#include "widgets/kit/page_title_bar.h"

#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

QWidget *makePageTitleBar(QWidget *page, const QString &title, const QString &backKey)
{
    auto *bar = new QWidget(page);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *back = new QToolButton(bar);
    back->setObjectName(backKey);
    back->setText(QStringLiteral("←"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setAutoRaise(true);
    back->setMinimumSize(40, 40);
    QFont arrow = back->font();
    arrow.setPointSizeF(arrow.pointSizeF() * 1.4);
    back->setFont(arrow);
    row->addWidget(back);
    KeyboardKeeper::instance().pressOnEscape(back);
    QLabel *label = makePlainLabel(title, bar);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    row->addWidget(label, 1);
    // The page may be gone by the time of a click, so the handler holds it weakly.
    QPointer<QWidget> guarded(page);
    QObject::connect(back, &QToolButton::clicked, bar, [guarded] {
        if (!guarded)
            return;
        Navigator *navigator = nearestNavigator(guarded->parentWidget());
        // indexOf is -1 unless the page is itself an entry of the stack. maybePop rather than pop
        // lets popups and the page's back handlers go first.
        if (navigator && navigator->indexOf(guarded) >= 0)
            navigator->maybePop();
        else
            guarded->close();
    });
    return bar;
}
