#include "widgets/mix_deck/deck_scope.h"

LiveMixKeyFocus::LiveMixKeyFocus(QObject *parent)
    : QObject(parent)
    , m_node(new QWidget)
{
    m_node->setObjectName(QStringLiteral("live-mix-keys"));
    m_node->setFocusPolicy(Qt::ClickFocus);
}

LiveMixKeyFocus::~LiveMixKeyFocus()
{
    dispose();
}

void LiveMixKeyFocus::dispose()
{
    onKey = nullptr;
    // The page may have taken the node into its layout; a parentless one is ours to delete.
    if (m_node && !m_node->parent())
        delete m_node;
    m_node = nullptr;
}

void ControlsPanelController::toggle()
{
    m_open = !m_open;
    emit changed();
}

void ControlsPanelController::close()
{
    if (!m_open)
        return;
    m_open = false;
    emit changed();
}
