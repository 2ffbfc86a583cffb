/*
 * Adapts the first-mashup invitation to the interface the deck uses, and joins the same invitation
 * to the roll's glow. The factory makes the adapter with its core, and attachCueInvitationLayer()
 * later takes that core out again, so deck text and glow follow one state.
 */
#include "widgets/tutorial/deck_invitation.h"

#include "kit/clock.h"
#include "kit/observable_value.h"
#include "services/tutorial/first_mashup_invitation.h"
#include "state/mix/playhead_controller.h"
#include "widgets/roll/piano_roll.h"
#include "widgets/tutorial/cue_invitation_layer.h"

// Takes ownership of the invitation, which must not be null, and passes its change signal on as
// the deck's own.
TutorialDeckInvitation::TutorialDeckInvitation(FirstMashupInvitation *invitation, QObject *parent)
    : DeckInvitation(parent)
    , m_core(invitation)
{
    invitation->setParent(this);
    connect(invitation, &FirstMashupInvitation::changed, this, &DeckInvitation::changed);
}

FirstMashupInvitation *TutorialDeckInvitation::core() const
{
    return m_core;
}

std::optional<QString> TutorialDeckInvitation::invitationLine() const
{
    return m_core && m_core->line() ? std::optional<QString>(m_core->line()->text()) : std::nullopt;
}

std::optional<QString> TutorialDeckInvitation::mashupLine() const
{
    return m_core && m_core->mashup() ? std::optional<QString>(m_core->mashup()->text()) : std::nullopt;
}

bool TutorialDeckInvitation::pointFromNowhere()
{
    return m_core && m_core->pointFromNowhere();
}

std::function<DeckInvitation *(QObject *, QObject *, RollViewportStore *)>
firstMashupInvitationFactory(const AppStores &stores, Clock &clock)
{
    // Without both stores the returned function is empty, so a caller must test it before calling.
    if (!stores.tutorial || !stores.mixStore)
        return {};
    // The stores are copied but the clock is held by reference, so it must outlive the function.
    return [stores, &clock](QObject *parent, QObject *playhead, RollViewportStore *viewport) -> DeckInvitation * {
        FirstMashupInvitation::Inputs in;
        in.processing = stores.catalogProcessing;
        in.mix = stores.mixStore;
        in.playhead = qobject_cast<ObservableDouble *>(playhead);
        in.tutorial = stores.tutorial;
        in.viewport = viewport;
        return new TutorialDeckInvitation(new FirstMashupInvitation(in, clock), parent);
    };
}

void attachCueInvitationLayer(PianoRoll *roll, const MixScreens &screens, DeckInvitation *invitation,
                              PlayheadController *playhead)
{
    if (!roll || !screens.clock)
        return;
    // Another kind of invitation casts to null, and the layer then runs without one.
    auto *deck = qobject_cast<TutorialDeckInvitation *>(invitation);
    CueInvitationLayer::Inputs in;
    in.roll = roll;
    in.mix = screens.stores.mixStore;
    in.playhead = playhead ? playhead->downbeat() : nullptr;
    in.invitation = deck ? deck->core() : nullptr;
    in.tutorial = screens.stores.tutorial;
    // The layer makes the roll its parent, which deletes it.
    new CueInvitationLayer(in, *screens.clock);
}
