/*
 * Decides which action system back runs inside a flow. A StepBack looks up its nearest
 * OnScreenBackScope and places its action in that scope's single claim; the scope runs the claimed
 * action or its default. The step registers again when its action or parent changes. A newer claim
 * overwrites the older one, which is not restored on release.
 */
#include "widgets/shell/system_back.h"

#include "kit/fatal_handler.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

void wrap(QWidget *self, QWidget *child)
{
    auto *layout = new QVBoxLayout(self);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}

} // namespace

void SystemBackClaim::claim(const void *owner, Action action)
{
    // An empty action from a step that is not the claimant leaves the current claim alone, since
    // release compares owners.
    if (!action) {
        release(owner);
        return;
    }
    m_owner = owner;
    m_action = std::move(action);
}

void SystemBackClaim::release(const void *owner)
{
    if (owner != m_owner)
        return;
    m_owner = nullptr;
    m_action = nullptr;
}

OnScreenBackScope::OnScreenBackScope(std::function<void()> defaultBack, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_defaultBack(std::move(defaultBack))
{
    wrap(this, child);
}

OnScreenBackScope::~OnScreenBackScope()
{
    // The steps below release their claim as they go: they go while this scope and its claim still
    // exist, not later in QWidget's destructor.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

OnScreenBackScope *OnScreenBackScope::maybeOf(QWidget *widget)
{
    // The search starts at the parent, so a scope passed in does not find itself.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *scope = qobject_cast<OnScreenBackScope *>(w))
            return scope;
    }
    return nullptr;
}

bool OnScreenBackScope::handleBack()
{
    // Copy: the action may change the claim.
    const SystemBackClaim::Action action = m_claim.action() ? m_claim.action() : m_defaultBack;
    if (action)
        runGuarded(action, "system back");
    // Reports back as handled even when there was no action to run.
    return true;
}

StepBack::StepBack(std::function<void()> back, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_back(std::move(back))
{
    wrap(this, child);
    sync();
}

StepBack::~StepBack()
{
    if (m_scope)
        m_scope->claim().release(this);
}

void StepBack::setBack(std::function<void()> back)
{
    m_back = std::move(back);
    sync();
}

bool StepBack::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        sync();
    return QWidget::event(event);
}

void StepBack::sync()
{
    OnScreenBackScope *scope = OnScreenBackScope::maybeOf(this);
    // The old scope must be released before m_scope is overwritten, or its claim would keep this
    // step's action.
    if (m_scope && m_scope != scope)
        m_scope->claim().release(this);
    m_scope = scope;
    // Claiming again also makes this step the latest claimant, so setBack can take the claim from
    // another step.
    if (scope)
        scope->claim().claim(this, m_back);
}

bool StepBack::handleBack()
{
    if (m_scope)
        return m_scope->handleBack();
    if (!m_back)
        return false;
    runGuarded(m_back, "system back");
    return true;
}
