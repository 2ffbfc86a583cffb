/*
 * Builds the tutorial controller and the first-mashup notice, then connects them to the rest of
 * the app. The constructor creates the controller first because the notice takes a pointer to it.
 * Gestures arrive through the process-wide sink, the link's hook and the request store; the other
 * two methods hand the finished objects on.
 */
#include "main/tutorial_rows.h"

#include "kit/fatal_handler.h"
#include "kit/log/tutorial_gesture.h"
#include "main/app_stores.h"
#include "main/launch_readers.h"
#include "main/root_gate.h"
#include "services/engine_link/websocket_service.h"
#include "services/tutorial/first_mashup_ready_notice.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/library/processing_posture_store.h"
#include "state/mix/mix_store.h"
#include "state/requests/request_store.h"
#include "state/tutorial/accepted_cue_gestures.h"

#include <QPointer>
#include <QTimer>

TutorialRows::TutorialRows(Clock &clock, Preferences &preferences, const AppStores &stores, WebSocketService *link)
{
    // 21. The tip engine, then the gesture sink.
    m_tutorial = std::make_unique<TutorialController>(
        TutorialController::Inputs{stores.mixStatus, stores.mixStore, stores.playlists, link, &preferences,
                                   [] { return readLaunchTipsEnabled(); }},
        clock);
    // The controller is the timer's context object, so destroying it before the next event loop
    // turn cancels the call and the raw pointer is not used.
    QTimer::singleShot(0, m_tutorial.get(), [t = m_tutorial.get()] {
        fireAndForget(t->load(), QStringLiteral("tutorial load"));
    });
    setTutorialGestureSink([t = QPointer(m_tutorial.get())](const QString &gesture) {
        if (t)
            t->noteGesture(gesture);
    },
                           &clock);
    if (link) {
        link->hooks.tutorial.recordAcceptedCueGestures = [](const CueTarget &target, CueState state,
                                                            const MixStore &mix) {
            // Static, so an empty list is there to read whenever the mix has no segments yet.
            static const MixSegmentList none;
            recordAcceptedCueGestures(target, state, mix.segments() ? *mix.segments() : none,
                                      mix.playback().currentDownbeat);
        };
    }
    if (stores.requests)
        stores.requests->recordTutorialGesture = recordTutorialGesture;

    // 24. The first-mashup ready notice.
    m_notice = std::make_unique<FirstMashupReadyNotice>(stores.catalogProcessing, m_tutorial.get(), &preferences);
    QTimer::singleShot(0, m_notice.get(), [n = m_notice.get()] {
        fireAndForget(n->load(), QStringLiteral("first-mashup notice load"));
    });
}

TutorialRows::~TutorialRows()
{
    // Runs before the members are destroyed, so the global sink is emptied while the controller
    // still exists.
    setTutorialGestureSink({});
}

void TutorialRows::provideTo(AppStores &stores) const
{
    stores.tutorial = m_tutorial.get();
    stores.tips = m_tutorial.get();
    stores.firstMashupReady = m_notice.get();
}

void TutorialRows::fillNeighbours(RootGateNeighbours &neighbours, const AppStores &stores) const
{
    neighbours.noteWizardCompleted = [t = QPointer(m_tutorial.get())] {
        if (t)
            t->noteWizardCompleted();
    };
    // The posture is read when the hook is called, not when it is filled in; with no store or no
    // posture yet, the notice is armed with none.
    neighbours.armFirstMashupReadyNotice = [n = QPointer(m_notice.get()), posture = stores.processingPosture] {
        if (!n)
            return;
        std::optional<QString> text;
        if (posture && posture->posture())
            text = posture->posture()->posture;
        n->armForPosture(text);
    };
}
