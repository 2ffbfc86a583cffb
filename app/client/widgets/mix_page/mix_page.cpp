/*
 * Builds the live mix screen: a piano roll wired to stores made per page, with its sheets, notices
 * and keys. MixPage takes the caller's deck scope or makes a MixDeckHost for one, then puts a
 * MixPageBody beneath it, inside a HostScopedSubtree when a host scope is given. The body makes
 * its stores, passes them to the roll with a set of hooks, then reacts: mix changes refresh keys,
 * roll modes and selection, and a selection opens the song panel. Its destructor takes back what
 * it lent to objects that outlive it.
 */
#include "widgets/mix_page/mix_page.h"

#include "kit/log/tutorial_gesture.h"
#include "kit/observable_value.h"
#include "roll/cue_blocks.h"
#include "roll/sticky_art.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/mix_survey_store.h"
#include "state/mix/new_mix_attention.h"
#include "state/mix/playhead_controller.h"
#include "state/preference_flags.h"
#include "state/roll_page/roll_page_stores.h"
#include "state/roll_page/roll_selection.h"
#include "widgets/alternatives_panel/alternatives_panel.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/mix_launcher/mix_launcher.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/opener_picker/opener_picker.h"
#include "widgets/roll/piano_roll.h"
#include "widgets/roll/roll_sources.h"
#include "widgets/song_panel/song_panel.h"
#include "widgets/tutorial/deck_invitation.h"
#include "widgets/tutorial/roll_tutorial_anchors.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

using namespace std::chrono_literals;

/// The page store last handed to the link's one regenerate slot (the link keeps a plain pointer).
QPointer<RegenerateStore> &linkedRegenerateStore()
{
    // A QPointer turns null when its store is destroyed, so the comparison in the page's
    // destructor can't match a stale address.
    static QPointer<RegenerateStore> linked;
    return linked;
}

bool isHost(const MixScreens &screens)
{
    // Without a mix store the answer is no, which makes the roll read-only and leaves the page's
    // keys off.
    return screens.stores.mixStore && screens.stores.mixStore->connection().connectionClass == ConnectionClass::Host;
}

/// Lights the hit's block: one tap per target, marked pending by the link.
void sendCueAsk(QWidget *context, WebSocketService *link, const CueTapHit &hit, CueState state)
{
    if (!hit.target) {
        showSnack(context, QStringLiteral("Couldn't tell which vocal that was. Try another one."), 3s);
        return;
    }
    // A missing link and a refused send end in the same dropped-tap notice.
    if (!link || !link->sendCueTap(*hit.target, state, hit.together))
        showDeckDroppedTap(context);
}

/// The page's key listener on the live mix focus node.
class PageKeys final : public QObject
{
public:
    PageKeys(MixPageBody *body, QObject *parent)
        : QObject(parent)
        , m_body(body)
    {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Other events pass through untouched, which also makes the cast to QKeyEvent below valid.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        if (!m_body)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Returning true stops the event before the focus node sees it; an ignored key goes on to
        // the node as usual.
        if (m_body->handleKey(key) == KeyAnswer::Handled) {
            key->accept();
            return true;
        }
        return false;
    }

private:
    QPointer<MixPageBody> m_body;
};

} // namespace

std::optional<QString> cueRowLaneFor(const QKeyEvent *event)
{
    // Auto-repeat is refused so that holding a key down asks once rather than at the keyboard's
    // repeat rate.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return std::nullopt;
    // The keypad modifier is not in this mask, so a 1 typed on the keypad picks the same lane as
    // the one in the top row.
    if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    switch (event->key()) {
    case Qt::Key_1:
        return QStringLiteral("line");
    case Qt::Key_2:
        return QStringLiteral("section");
    case Qt::Key_3:
        return QStringLiteral("main");
    default:
        return std::nullopt;
    }
}

const MixDeckScope *deckScopeAbove(QWidget *widget)
{
    // The search begins with the widget itself, so a MixDeckHost passed in answers with its own
    // scope.
    for (QWidget *at = widget; at; at = at->parentWidget()) {
        if (auto *host = qobject_cast<MixDeckHost *>(at))
            return &host->scope();
    }
    return nullptr;
}

MixPageBody::MixPageBody(const MixScreens &screens, const MixDeckScope &scope, MixPageInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_scope(scope)
    , m_inputs(std::move(inputs))
    , m_keyFocus(scope.keyFocus)
    , m_controller(scope.controller)
{
    setObjectName(QStringLiteral("mix-page-body"));
    // These stores must exist before the roll's inputs are filled in below, because the inputs
    // copy their pointers.
    m_stores.selection = new RollSelection(this);
    m_stores.pickerOpen = new RollPickerOpen(this);
    m_stores.survey = new MixSurveyStore(this);
    m_stores.actionSlot = new InspectorActionSlot(this);
    // Made with the page, not on first use: the link's regenerate progress goes to the newest page.
    m_stores.regenerate = new RegenerateStore(this);
    if (m_screens.link) {
        m_screens.link->setRegenerateStore(m_stores.regenerate);
        linkedRegenerateStore() = m_stores.regenerate;
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // No part of the live view builds a ruler yet; the page keeps its slot at zero height.
    m_ruler = new QWidget(this);
    m_ruler->setObjectName(QStringLiteral("mix-page-ruler-slot"));
    m_ruler->setFixedHeight(0);
    column->addWidget(m_ruler);

    PianoRollInputs roll;
    roll.mixStore = screens.stores.mixStore;
    roll.playhead = m_inputs.playhead;
    roll.onLaneTap = m_inputs.onLaneTap;
    // This and showEndColumn are starting values; syncRollModes() sets both again when the mix or
    // the expert preference changes.
    roll.readOnly = !isHost(screens);
    roll.showEndColumn = expertModeOf(screens.stores.mixStore, screens.stores.expertMode);
    roll.viewportStore = scope.viewport;
    roll.selection = m_stores.selection;
    roll.mixStatus = screens.stores.mixStatus;
    roll.pickerOpen = m_stores.pickerOpen;
    roll.expertMode = screens.stores.expertMode;
    roll.link = screens.link;
    roll.clock = screens.clock;
    // The hooks below hold a guarded pointer instead of this, since a sheet or a coroutine may
    // call back after the page is gone.
    QPointer<MixPageBody> self(this);
    // The roll's bars go to the window's overlay when the page already sits under one; else as plain snacks.
    roll.overlay = nearestOverlayLayer(parentWidget());
    if (!roll.overlay) {
        roll.showNotice = [self](const QString &text, int ms) {
            if (self)
                showSnack(self, text, std::chrono::milliseconds(ms));
        };
    }
    roll.hooks.showVocalEditUndoBar = [self, screens](VocalEditKind kind) {
        if (self)
            showVocalEditUndoBar(self, screens, kind);
    };
    // The roll is looked up when the hook is called, because m_roll is not assigned until these
    // inputs have been handed over.
    roll.hooks.showAlternativesPanel = alternativesPanelHook(
        [self]() -> PianoRoll * { return self ? self->roll() : nullptr; }, screens.stores.mixStore,
        screens.stores.albumArt, nullptr);
    roll.hooks.poolRestatementFor = [](const std::optional<QStringList> &names, const QString &lane) {
        return poolRestatementFor(names, lane);
    };
    roll.hooks.sendRebuildMixWithSeed = [self, screens](QStringList mainPool, OpenerSeed seed,
                                                        QStringList vocalsPool) -> QCoro::Task<bool> {
        return sendRebuildMixWithSeed(self, screens, std::move(mainPool), std::move(seed), std::move(vocalsPool));
    };
    // Where the screens give no picker environment, the hook stays unset.
    if (const std::optional<OpenerPickerEnv> env = openerPickerEnvFor(screens)) {
        roll.hooks.showOpenerReselectSheet = [self, env = *env,
                                              header = songPanelHeaderFactoryFor(screens)](OpenerReselectRequest request) {
            return showOpenerReselectSheet(self, env, std::move(request), header);
        };
    }
    roll.hooks.showSongPanelSheet = [self](const SelectedRollObject &, bool) {
        if (self)
            self->openSongPanel();
    };
    roll.hooks.recordTutorialGesture = [](const QString &gesture) { recordTutorialGesture(gesture); };
    roll.hooks.pointFromNowhere = [invitation = QPointer<DeckInvitation>(scope.invitation)] {
        if (invitation)
            invitation->pointFromNowhere();
    };
    m_roll = makeLiveRoll(screens.stores, std::move(roll), this);
    attachRollTutorialAnchors(m_roll, screens.stores.tutorial);
    attachCueInvitationLayer(m_roll, screens, scope.invitation, m_inputs.playhead);
    column->addWidget(m_roll, 1);

    if (scope.keyFocus && scope.keyFocus->focusNode()) {
        QWidget *node = scope.keyFocus->focusNode();
        // The node is adopted only if it has no parent, so one placed elsewhere stays there. At
        // zero size it can hold focus without taking up room.
        if (!node->parentWidget()) {
            node->setParent(this);
            node->resize(0, 0);
        }
        // The filter is a child of the page, and Qt drops a destroyed filter by itself, so the
        // longer-lived node needs no explicit removal.
        node->installEventFilter(new PageKeys(this, this));
    }
    // A selection on the roll opens the song panel with its inspector.
    connect(m_stores.selection, &RollSelection::changed, this, &MixPageBody::openSongPanel);
    if (MixStore *mix = screens.stores.mixStore) {
        // Starting from the present segments keeps the first change signal from marking the survey
        // stale when the segments are still the same.
        m_seenSegments = mix->segments();
        connect(mix, &MixStore::changed, this, &MixPageBody::onMixChanged);
    }
    if (ExpertModePreference *expert = screens.stores.expertMode)
        connect(expert, &PreferenceFlag::changed, this, &MixPageBody::syncRollModes);
    syncKeys();
}

MixPageBody::~MixPageBody()
{
    // The sheet lives on the window's overlay layer but reads this page's stores.
    delete m_sheet.data();
    // The handler slot is shared through the key focus, so it is cleared only if this page was
    // listening. The node is then detached in this body, because the QWidget destructor would
    // delete it as a child.
    if (m_keyFocus && m_listening)
        m_keyFocus->onKey = nullptr;
    // The focus node belongs to the host's key focus and outlives the page.
    if (QWidget *node = m_keyFocus ? m_keyFocus->focusNode() : nullptr; node && node->parent() == this)
        node->setParent(nullptr);
    // The link must not keep a store that goes with this page.
    if (m_screens.link && linkedRegenerateStore() == m_stores.regenerate) {
        // The link goes back to the store that came with the screens. If page B was made after
        // page A, the end of A fails the test above and leaves B's store linked.
        m_screens.link->setRegenerateStore(m_screens.stores.regenerate);
        linkedRegenerateStore() = nullptr;
    }
}

// Brings the key handler into line with the connection and the active tab. It runs at construction
// and on each mix change, so repeated calls must do no harm.
void MixPageBody::syncKeys()
{
    LiveMixKeyFocus *focus = m_keyFocus;
    if (!focus)
        return;
    // A page given no isActiveTab test counts as active.
    const bool listen = isHost(m_screens) && (!m_inputs.isActiveTab || m_inputs.isActiveTab());
    if (listen) {
        QPointer<MixPageBody> self(this);
        focus->onKey = [self](QKeyEvent *event) { return self ? self->handleKey(event) : KeyAnswer::Ignored; };
        // Focus is taken only on the step from not listening to listening; otherwise a mix change
        // would pull it out of a text field. The wait for a frame matters because a page under
        // construction is not visible yet, and the check inside would fail.
        if (!m_listening && focus->focusNode() && focus->focusNode()->parentWidget() == this)
            afterFrame(this, [node = QPointer<QWidget>(focus->focusNode())] {
                if (node && node->isVisible())
                    node->setFocus(Qt::OtherFocusReason);
            });
    } else if (m_listening) {
        // Only a page that had been listening clears the slot, so an inactive page doesn't wipe
        // out a handler it never set.
        focus->onKey = nullptr;
    }
    m_listening = listen;
}

void MixPageBody::syncRollModes()
{
    // The shell keeps this page while the connection class changes, and the preference changes live.
    if (m_roll)
        m_roll->setModes(!isHost(m_screens), expertModeOf(m_screens.stores.mixStore, m_screens.stores.expertMode));
}

void MixPageBody::onMixChanged()
{
    syncKeys();
    syncRollModes();
    const MixSegments segments = m_screens.stores.mixStore->segments();
    // Changes that leave the segments equal stop here, after keys and modes are synced, and so
    // cost no stale survey or selection check.
    if (segments == m_seenSegments)
        return;
    m_seenSegments = segments;
    m_stores.survey->markStale();
    // The reconciler acts after the frame in which the segments changed, never during a build.
    afterFrame(this, [this, segments] {
        // Without segments there is nothing to resolve against, so the selection is left as it is.
        if (!segments)
            return;
        if (m_stores.selection->reresolve(*segments) != SelectionReresolve::Vanished)
            return;
        showSnack(this, selectionVanishedMessage(m_stores.selection->takeVanishedLabel()), 3s);
    });
}

void MixPageBody::openSongPanel()
{
    // Both the selection signal and the roll's hook lead here. An open sheet is kept rather than
    // stacked, and a change that cleared the selection opens nothing.
    if (m_sheet || !m_stores.selection->selected())
        return;
    m_sheet = showSongPanelSheet(this, m_screens, InspectorStores{m_stores.actionSlot, m_stores.regenerate},
                                 *m_stores.selection, isHost(m_screens));
}

// Shared end of the two key routes, the event filter and the key focus's onKey. Handled means the
// key is used up; Ignored lets it travel on.
KeyAnswer MixPageBody::handleKey(QKeyEvent *event)
{
    const bool held = event->modifiers()
                      & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_Escape && event->type() == QEvent::KeyPress && !held) {
        // Escape is used up only when there is something to close, so at other times it stays free
        // for whoever handles it next.
        if (m_controller && m_controller->open()) {
            m_controller->close();
            return KeyAnswer::Handled;
        }
        return KeyAnswer::Ignored;
    }
    if (const std::optional<QString> lane = cueRowLaneFor(event))
        return handleCueRowKey(*lane) ? KeyAnswer::Handled : KeyAnswer::Ignored;
    return KeyAnswer::Ignored;
}

// Answers whether the key was consumed, not whether a cue was sent. False lets the key go on, as
// when a text field has focus and the digit is to be typed; past the view check the answer is true
// even if nothing is hit.
bool MixPageBody::handleCueRowKey(const QString &lane)
{
    const MixStore *mix = m_screens.stores.mixStore;
    if (textFieldHasFocus() || !mix || !mix->cueMode())
        return false;
    // The scope's viewport wins, as it does for the roll's own input; without one the roll's store
    // is read.
    const RollViewportStore *viewport = m_scope.viewport ? m_scope.viewport : &m_roll->viewportStore();
    const RollViewport &view = viewport->view();
    // The keys work on a view that follows the playhead at zoom exactly 1.0; at 1.25, or after
    // scrolling away, they are ignored.
    if (!view.following || view.zoom != 1.0)
        return false;
    // Checked before looking for a block, so a key pressed while disconnected gets a notice rather
    // than silence.
    if (mix->wsStatus() != LinkStatus::Connected) {
        showDeckDroppedTap(this);
        return true;
    }
    // The shown playhead is preferred, so that the range is worked out from the position on
    // screen; the store's current downbeat stands in when the page has no playhead.
    const double playhead = m_inputs.playhead ? m_inputs.playhead->shown() : mix->playback().currentDownbeat;
    const double anchor = stickyAnchorDownbeat(view, viewport->nowLineX, playhead);
    // The downbeat at the right edge of the visible width. Together with the anchor it gives the
    // resolver the range on screen.
    const double windowEnd = view.downbeatAtX(viewport->visibleWidth, playhead, viewport->nowLineX);
    const MixSegments shown = mix->cueShownSegments();
    if (!shown)
        return true;
    const std::optional<CueTapHit> hit = resolveCueRowTrigger(*shown, lane.toStdString(), anchor, windowEnd);
    // The keys only ever ask for lit; a block already fully lit is left alone.
    if (hit && !(hit->state == CueState::Lit && !hit->partlyOff))
        sendCueAsk(this, m_screens.link, *hit, CueState::Lit);
    return true;
}

SongPanelSheet *MixPageBody::songPanel() const
{
    return m_sheet;
}

void MixPageBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

MixPage::MixPage(const MixScreens &screens, const MixDeckScope *scope, MixPageInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("mix-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // With a scope supplied, the page sits directly under the caller's deck and makes no host, so
    // m_ownHost is not set here.
    if (scope) {
        column->addWidget(makeSubtree(this, *scope));
        return;
    }
    MixDeckHostInputs host;
    const MixScreens s = screens;
    host.actions = [s] { return deckTransportActionsFor(s, nullptr, nullptr); };
    NewMixAttention *attention = screens.stores.newMixAttention;
    auto selectTab = m_inputs.selectTab;
    host.onStartNewMix = [attention, selectTab] {
        // The returned function captures the attention pointer and the tab selector by value, so
        // it doesn't reach back into the page. Either may be missing, and the other still acts.
        return std::function<void()>([attention, selectTab] {
            if (attention)
                attention->request();
            if (selectTab)
                selectTab(QStringLiteral("Home"));
        });
    };
    // The host calls back with its own scope to have its content made, so both paths build the
    // body through makeSubtree().
    m_ownHost = new MixDeckHost(
        screens, true, m_inputs.playhead ? m_inputs.playhead->downbeat() : nullptr, std::move(host),
        [this](QWidget *hostWidget, const MixDeckScope &ownScope) { return makeSubtree(hostWidget, ownScope); },
        nullptr, nullptr, this);
    column->addWidget(m_ownHost);
}

QWidget *MixPage::makeSubtree(QWidget *parent, const MixDeckScope &scope)
{
    const MixScreens screens = m_screens;
    const MixPageInputs inputs = m_inputs;
    // The factory captures copies of the screens, scope and inputs, so HostScopedSubtree can call
    // it without reaching back into this page.
    auto make = [screens, scope, inputs](QWidget *subtreeParent) -> QWidget * {
        return new MixPageBody(screens, scope, inputs, subtreeParent);
    };
    QWidget *subtree = screens.hostScope
                           ? static_cast<QWidget *>(new HostScopedSubtree(*screens.hostScope, make, parent))
                           : make(parent);
    m_subtree = subtree;
    return subtree;
}

MixPageBody *MixPage::body() const
{
    if (!m_subtree)
        return nullptr;
    // The subtree is either the body itself or a wrapper with the body somewhere below it. Looking
    // it up on each call means a rebuilt body is found, and null comes back while there is none.
    if (auto *body = qobject_cast<MixPageBody *>(m_subtree.data()))
        return body;
    return m_subtree->findChild<MixPageBody *>();
}
