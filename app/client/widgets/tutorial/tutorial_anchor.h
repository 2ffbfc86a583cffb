#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QWidget;
class TutorialController;

/// Marks the control a tip points at: while enabled it registers, under its moment id, a resolver
/// that gives the control's rectangle in global coordinates once the control is attached and laid
/// out. Owned by the control it marks (its child), so it goes with it.
class TutorialAnchor : public QObject
{
    Q_OBJECT
public:
    /// A part of the control, from its box (in its own coordinates) to a rectangle in the same
    /// coordinates; an empty result does not resolve.
    using RectOf = std::function<QRectF(const QRectF &box)>;

    /// `tutorial` may be null: the anchor then stays inert.
    TutorialAnchor(TutorialController *tutorial, const QString &momentId, bool enabled, QWidget *control,
                   RectOf rectOf = {});
    ~TutorialAnchor() override;

    /// The anchor of `control`, made when it has none, updated when it has (a new id moves the
    /// registration). Returns `control`, unchanged.
    static QWidget *ensure(TutorialController *tutorial, const QString &momentId, bool enabled, QWidget *control,
                           RectOf rectOf = {});

    [[nodiscard]] const QString &momentId() const { return m_momentId; }
    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] bool registered() const { return m_handle != 0; }
    void update(const QString &momentId, bool enabled, RectOf rectOf);
    void setEnabled(bool enabled);

    /// The control's rectangle in global coordinates, or none unless it is attached and laid out:
    /// it exists, is not hidden itself, its window shows and its size is positive. A page the tab
    /// stack hides still resolves.
    [[nodiscard]] std::optional<QRectF> resolve() const;

private:
    void registerNow();
    void unregisterNow();

    QPointer<TutorialController> m_tutorial;
    QString m_momentId;
    bool m_enabled = false;
    QPointer<QWidget> m_control;
    RectOf m_rectOf;
    int m_handle = 0;
};
