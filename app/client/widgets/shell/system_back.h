#pragma once

#include "widgets/kit/navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>

/// Who owns system back inside a framed flow for the current step: the latest claimant wins.
class SystemBackClaim
{
public:
    using Action = std::function<void()>;
    /// An empty action releases instead.
    void claim(const void *owner, Action action);
    /// Only the current claimant's release clears the claim.
    void release(const void *owner);
    [[nodiscard]] const void *claimant() const { return m_owner; }
    [[nodiscard]] const Action &action() const { return m_action; }

private:
    const void *m_owner = nullptr;
    Action m_action;
};

/// A flow that draws its own Back button: system back never pops it; it runs the claimed step's
/// action, else the scope's default action (never both).
class OnScreenBackScope : public QWidget, public BackHandler
{
    Q_OBJECT
public:
    OnScreenBackScope(std::function<void()> defaultBack, QWidget *child, QWidget *parent = nullptr);
    ~OnScreenBackScope() override;
    [[nodiscard]] SystemBackClaim &claim() { return m_claim; }
    /// The nearest scope above `widget`, or null.
    [[nodiscard]] static OnScreenBackScope *maybeOf(QWidget *widget);
    bool handleBack() override;

private:
    std::function<void()> m_defaultBack;
    SystemBackClaim m_claim;
};

/// One step of a flow that may take back for itself: inside a scope it claims the scope's back
/// while it has an action (and releases when it goes); outside one, back pops it only when it has
/// no action, else runs the action.
class StepBack : public QWidget, public BackHandler
{
    Q_OBJECT
public:
    StepBack(std::function<void()> back, QWidget *child, QWidget *parent = nullptr);
    ~StepBack() override;
    /// Sets the step's back action (empty: none) and re-registers with the nearest scope.
    void setBack(std::function<void()> back);
    bool handleBack() override;

protected:
    bool event(QEvent *event) override;

private:
    void sync();

    std::function<void()> m_back;
    QPointer<OnScreenBackScope> m_scope;
};
