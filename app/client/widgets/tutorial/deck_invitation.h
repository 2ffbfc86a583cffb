#pragma once

#include "widgets/mix_deck/deck_scope.h"

#include <QPointer>

#include <functional>

class Clock;
class FirstMashupInvitation;
class PianoRoll;
class PlayheadController;
class RollViewportStore;

/// The first-mashup invitation as the deck reads it: its line, its mashup line and its nudge.
class TutorialDeckInvitation : public DeckInvitation
{
    Q_OBJECT
public:
    /// Takes `invitation` over (it becomes a child).
    TutorialDeckInvitation(FirstMashupInvitation *invitation, QObject *parent = nullptr);
    [[nodiscard]] std::optional<QString> invitationLine() const override;
    [[nodiscard]] std::optional<QString> mashupLine() const override;
    bool pointFromNowhere() override;
    [[nodiscard]] FirstMashupInvitation *core() const;

private:
    QPointer<FirstMashupInvitation> m_core;
};

/// The deck hosts' factory: one invitation per deck over the app's stores and the tutorial; empty
/// without a tutorial or a mix store.
[[nodiscard]] std::function<DeckInvitation *(QObject *parent, QObject *playhead, RollViewportStore *viewport)>
firstMashupInvitationFactory(const AppStores &stores, Clock &clock);

/// Layer 6 of the live view over `roll`: the glow of the deck's invitation (none without one) and the
/// three cue tips' anchors.
void attachCueInvitationLayer(PianoRoll *roll, const MixScreens &screens, DeckInvitation *invitation,
                              PlayheadController *playhead);
