#pragma once

#include "state/onboarding/first_pack.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class StarterPackController;

/// The first-run wizard's block for the starter pack at one place: the offer, the progress and the
/// outcome, rebuilt on every change of the controller. Its column is named "first-pack-panel".
class FirstPackPanel : public QWidget
{
    Q_OBJECT
public:
    FirstPackPanel(StarterPackController &controller, FirstPackPlace place, bool musicStillComing,
                   QWidget *parent = nullptr);

    /// Whether the panel belongs at `place` now.
    [[nodiscard]] static bool showsAt(const StarterPackController &controller, FirstPackPlace place);

private:
    void rebuild();

    QPointer<StarterPackController> m_controller;
    FirstPackPlace m_place;
    bool m_musicStillComing = false;
    QVBoxLayout *m_column = nullptr;
};

class Clock;

/// The starter pack's controller and panels for the onboarding, made on the clock; one per process.
[[nodiscard]] const FirstPackFactory *starterPackFactory(Clock &clock);
