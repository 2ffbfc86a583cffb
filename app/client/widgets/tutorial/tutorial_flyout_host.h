#pragma once

#include "state/tutorial/tutorial_card_placement.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class QToolButton;
class TutorialController;

/// The tip card: the arrow towards the anchor, a dark body with a light bulb, the tip (at most four
/// lines) and the cross. The text is painted, so only the card's own name ("Tip: …") and the cross
/// reach assistive technology.
class TutorialCard : public QWidget
{
    Q_OBJECT
public:
    TutorialCard(const QString &tip, TutorialCardSide side, QWidget *parent = nullptr);

    /// Lays the card out for the placement's width and height cap; answers its height.
    int layoutFor(const TutorialCardPlacement &placement);
    [[nodiscard]] QToolButton *dismissButton() const { return m_dismiss; }
    [[nodiscard]] const QStringList &lines() const { return m_lines; }
    [[nodiscard]] TutorialCardSide side() const { return m_side; }
    /// The arrow's left inset in the card; none inside the anchor.
    [[nodiscard]] std::optional<double> arrowInset() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] QRectF bodyRect() const;

    QString m_tip;
    TutorialCardSide m_side;
    TutorialCardPlacement m_placement;
    QStringList m_lines;
    QToolButton *m_dismiss = nullptr;
};

/// Shows the visible tip as a card next to its anchor, over the shell's pages, and while it shows
/// keeps a barrier: a press or touch on the anchor passes through and hides the tip without the
/// dismissed line; one on the card goes to the card; any other press, a wheel turn or the start of a
/// trackpad pan or zoom dismisses the tip with the line and goes no further.
class TutorialFlyoutHost : public QWidget
{
    Q_OBJECT
public:
    /// Place it over the whole host (the shell's overlays do); it sizes itself to the card.
    explicit TutorialFlyoutHost(TutorialController *tutorial, QWidget *parent = nullptr);
    ~TutorialFlyoutHost() override;

    [[nodiscard]] TutorialCard *card() const { return m_card; }
    [[nodiscard]] const std::optional<TutorialCardPlacement> &placement() const { return m_placement; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void setBarrier(bool on);

    QPointer<TutorialController> m_tutorial;
    QPointer<TutorialCard> m_card;
    QString m_cardTip;
    std::optional<TutorialCardPlacement> m_placement;
    QRectF m_anchorGlobal;
    bool m_barrier = false;
};
