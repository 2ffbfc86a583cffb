/*
 * Puts a small connected, playing mix in cue mode into a real piano roll and lays the cue
 * invitation over it. The constructor fills the mix before showing the roll, then loads the
 * tutorial, then builds the invitation on the tutorial and the roll's viewport, and last the layer
 * that points at all of them. frame() reads the roll's present size, view and playhead, so call it
 * again after any of them changes.
 */
#pragma once

#include "client/tutorial/invitation_mix.h"
#include "kit/preferences.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/mix/mix_status_store.h"
#include "state/roll_page/roll_page_stores.h"
#include "support/widgets/roll_view.h"
#include "widgets/tutorial/cue_invitation_layer.h"

#include <qcoro/qcorotask.h>

/// The real roll over the small invitation mix, with the tutorial, the invitation and layer 6.
struct InvitedRoll
{
    RollView v;
    bool reduced = false;
    std::unique_ptr<TutorialController> tutorial;
    std::unique_ptr<FirstMashupInvitation> invitation;
    CueInvitationLayer *layer = nullptr;

    explicit InvitedRoll(QSize size = QSize(1200, 400))
    {
        MixStore &mix = v.t.mixStore();
        EXPECT_TRUE(mix.updateMixContent(obj(mixWith(kGuestLine).c_str())));
        mix.setWsStatus(LinkStatus::Connected);
        mix.setCueMode(true);
        mix.setEnginePlaying(true);
        PianoRoll &roll = v.show(size);
        tutorial = std::make_unique<TutorialController>(
            TutorialController::Inputs{&v.t.mixStatus(), &mix, nullptr, nullptr, &v.t.preferences(), {}}, v.t.clock());
        QCoro::waitFor(tutorial->load());
        tutorial->setActiveSurface(kSurfacePianoRoll);
        invitation = std::make_unique<FirstMashupInvitation>(
            FirstMashupInvitation::Inputs{nullptr, &mix, v.playhead.downbeat(), tutorial.get(), &roll.viewportStore()},
            v.t.clock());
        // The flag is read through a callback, so a test can change it after construction.
        layer = new CueInvitationLayer({&roll, &mix, v.playhead.downbeat(), invitation.get(), tutorial.get(),
                                        [this] { return reduced; }},
                                       v.t.clock());
    }
    ~InvitedRoll()
    {
        // The layer holds a plain pointer to the invitation, and the invitation one to the
        // tutorial, so they go in that order while the tutorial and roll still live.
        delete layer;
        invitation.reset();
    }
    [[nodiscard]] GlowFrame frame() const
    {
        GlowFrame f;
        f.laneHeight = pianoRollLaneHeight(v.roll->height());
        f.viewport = v.roll->viewportStore().view();
        f.playhead = v.playhead.downbeat()->value();
        f.nowLineX = v.roll->nowLineX();
        f.width = v.roll->width();
        return f;
    }
};

