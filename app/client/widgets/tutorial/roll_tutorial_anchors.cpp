/*
 * Gives the roll one anchor per tip target it lists, each with a resolver that looks its target up
 * again by id, so a target that has moved or may no longer show is noticed at the next query.
 */
#include "widgets/tutorial/roll_tutorial_anchors.h"

#include "widgets/roll/piano_roll.h"
#include "widgets/tutorial/tutorial_anchor.h"

#include <QPointer>

void attachRollTutorialAnchors(PianoRoll *roll, TutorialController *tutorial)
{
    if (!roll || !tutorial)
        return;
    for (const RollTutorialAnchor &anchor : roll->tutorialAnchors()) {
        // Registered once; whether the tip may show is read whenever the controller asks.
        new TutorialAnchor(tutorial, anchor.id, true, roll,
                           [guarded = QPointer(roll), id = anchor.id](const QRectF &) -> QRectF {
                               if (!guarded)
                                   return {};
                               for (const RollTutorialAnchor &a : guarded->tutorialAnchors()) {
                                   if (a.id == id)
                                       return a.mayShow ? a.rect : QRectF();
                               }
                               // An id the roll has stopped listing gives an empty rectangle,
                               // which the anchor treats as unresolved.
                               return {};
                           });
    }
}
