/*
 * Builds the root view as one centred title label in a vertical layout; the stores passed in are
 * not read, and Qt's parent-child tree owns both objects.
 */
#include "widgets/root_widget.h"

#include "main/app_stores.h"

#include <QLabel>
#include <QVBoxLayout>

RootWidget::RootWidget(const AppStores &stores, QWidget *parent)
    : QWidget(parent)
{
    Q_UNUSED(stores);
    setObjectName(QStringLiteral("root"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Tavolune"), this);
    label->setObjectName(QStringLiteral("root-title"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
