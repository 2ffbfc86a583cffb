#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <vector>

class QWidget;

/// Gives small controls below `host` a tap area of at least 48 × 48 around their centre. A press on
/// the host's own empty space (one no other control took) inside a grown area goes to that
/// control as if at its centre; the control's release follows it.
class OverflowTapTargetHost : public QObject
{
    Q_OBJECT
public:
    explicit OverflowTapTargetHost(QWidget *host);

    /// Registers `target` (a descendant of the host) in attach order; it leaves when destroyed.
    void addTarget(QWidget *target);
    void removeTarget(QWidget *target);

    /// The target a press at `point` (host coordinates) goes to, or null for ordinary hit testing.
    [[nodiscard]] QWidget *redirectFor(QPoint point) const;

    static constexpr int kMinTapSize = 48;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_host;
    std::vector<QPointer<QWidget>> m_targets;
    QPointer<QWidget> m_pressed;
};

/// Registers `target` with the nearest `OverflowTapTargetHost` above it; false when there is none.
/// The target leaves the host's list when it is destroyed.
bool attachOverflowTapTarget(QWidget *target);

/// The grown tap area of a control `size` big, in its own coordinates.
[[nodiscard]] QRect grownTapArea(QSize size, int minSide = OverflowTapTargetHost::kMinTapSize);
