/*
 * Stacks the deck above a screen's content, lays the controls panel over that content, and turns
 * key presses into deck actions. Changes in the stores, the start intent, the size or the font can
 * lead to MixDeckHost::refresh, which reads the caller's getters again and hands the deck one
 * fresh DeckInputs. Keys arrive through two filters, one on the application for Space aimed at a
 * focused control, one on the guarded widget for what its children let through; both end in
 * DeckKeyHandler::handle. Host and key handler work on the same panel controller and key focus.
 */
#include "widgets/mix_deck/mix_deck_host.h"

#include "kit/fatal_handler.h"
#include "kit/observable_value.h"
#include "services/deck/deck_health.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "state/deck/deck_layout.h"
#include "state/deck/mix_start_intent.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/dj_controls/dj_controls_panel.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/style/layout.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextEdit>
#include <QTimer>

namespace {

// A read-only field counts as no text field, so the deck's keys still work while it has the focus.
// Null gives false, since each cast of null is null.
bool editable(QWidget *widget)
{
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return !line->isReadOnly();
    if (auto *text = qobject_cast<QTextEdit *>(widget))
        return !text->isReadOnly();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget))
        return !spin->isReadOnly();
    return false;
}

/// Num Lock and the keypad flag never count as a held modifier.
Qt::KeyboardModifiers heldModifiers(const QKeyEvent *event)
{
    return event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
}

std::optional<DeckMixHealth> healthFor(const MixScreens &screens, MixStartIntent *intent)
{
    const MixStore *mix = screens.stores.mixStore;
    return deckMixHealthOf(DeckHealthSources{
        .mix = mix,
        .status = screens.stores.mixStatus,
        .startIntent = intent,
        .playlists = screens.stores.playlists,
        .readiness = screens.stores.readiness,
        .engineOnAnotherComputer = mix && engineIsOnAnotherMachine(mix->connection().wsServerAddress),
    });
}

} // namespace

bool textFieldHasFocus()
{
    // The focus can sit on an inner part of a field, such as the line edit inside a spin box, so
    // the parents are asked too.
    for (QWidget *at = QApplication::focusWidget(); at; at = at->parentWidget()) {
        if (editable(at))
            return true;
    }
    return false;
}

std::shared_ptr<DeckTransportActions> deckTransportActionsFor(const MixScreens &screens, MixStartIntent *intent,
                                                              QWidget *context)
{
    auto actions = std::make_shared<DeckTransportActions>();
    // The callbacks can outlive the service; once it is gone, play and pause return false.
    QPointer<WebSocketService> link = screens.link;
    actions->play = [link] { return link && link->sendTransportPlay(); };
    actions->pause = [link] { return link && link->sendTransportPause(); };
    if (!intent)
        return actions;
    QPointer<MixStartIntent> guarded(intent);
    actions->cancel = [guarded] {
        if (guarded)
            guarded->cancel();
    };
    actions->clearGaveUp = [guarded] {
        if (guarded)
            guarded->clearGaveUp();
    };
    QPointer<QWidget> where(context);
    // The playlist selections are read at the press, not when the actions are made, so a change in
    // between counts. If the context widget is gone by then, the start still runs, without a layer
    // for its messages.
    actions->startThenPlay = [guarded, screens, where] {
        if (!guarded)
            return;
        const PlaylistStore *playlists = screens.stores.playlists;
        const QStringList main = playlists ? playlists->mainSelection() : QStringList();
        const QStringList vocals = playlists ? playlists->vocalsSelection() : QStringList();
        QObject *messages = where ? nearestOverlayLayer(where) : nullptr;
        fireAndForget(guarded->startThenPlay(connectedFrom(screens), main, vocals, messages),
                      QStringLiteral("start then play"));
    };
    return actions;
}

namespace {

/// Sees every event of the application first, and hands Space to the deck's keys before a focused
/// control inside the guarded widget takes it.
class SpaceBeforeControls final : public QObject
{
public:
    explicit SpaceBeforeControls(DeckKeyHandler *keys)
        : QObject(keys)
        , m_keys(keys)
    {
        // Filters on the application run before those on the receiver and before the receiver
        // itself. Qt drops this one when the object is deleted, at the latest with the handler,
        // its parent.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return m_keys->takeSpaceBelow(watched, event) || QObject::eventFilter(watched, event);
    }

private:
    DeckKeyHandler *m_keys;
};

} // namespace

DeckKeyHandler::DeckKeyHandler(const MixScreens &screens, QWidget *guarded, ControlsPanelController *controller,
                               LiveMixKeyFocus *keyFocus, Inputs inputs)
    : QObject(guarded)
    , m_screens(screens)
    , m_guarded(guarded)
    , m_controller(controller)
    , m_keyFocus(keyFocus)
    , m_inputs(std::move(inputs))
{
    // An empty widget that can hold the focus: from it, key events travel up to the guarded widget
    // and its filter even when no control is focused.
    auto *node = new QWidget(guarded);
    node->setObjectName(QStringLiteral("deck-keys"));
    node->setFocusPolicy(Qt::ClickFocus); // out of the Tab chain
    node->resize(0, 0);
    m_node = node;
    guarded->installEventFilter(this);
    new SpaceBeforeControls(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { keepAlive(now); });
    QPointer<QWidget> first(node);
    // Waits for the event loop, so that the screen can be shown and another widget can take the
    // focus first; the node steps in just when nothing holds it.
    QTimer::singleShot(0, this, [first] {
        if (first && first->isVisible() && !QApplication::focusWidget())
            first->setFocus(Qt::OtherFocusReason);
    });
}

// Runs at each focus change in the application. The node is focused from the event loop, not
// inside the signal while the change is under way; the copied pointer covers its deletion in
// between.
void DeckKeyHandler::keepAlive(QWidget *now)
{
    if (!m_node || !m_guarded || !m_guarded->isVisible())
        return;
    // Focus fell back to nothing or to the window after a focused control went away.
    if (now == nullptr || now == m_guarded->window())
        QTimer::singleShot(0, this, [node = m_node] {
            if (node && node->isVisible())
                node->setFocus(Qt::OtherFocusReason);
        });
}

// Takes press and release alike, so that a focused button does not see half a key stroke. A
// focused widget in a separate window, such as a dialog, is left alone, because isAncestorOf
// demands the same window.
bool DeckKeyHandler::takeSpaceBelow(QObject *receiver, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    auto *target = qobject_cast<QWidget *>(receiver);
    // Only the first receiver, the focused control; what it lets through reaches the guarded widget anyway.
    if (key->key() != Qt::Key_Space || !target || !m_guarded || target == m_guarded
        || target != QApplication::focusWidget() || !m_guarded->isAncestorOf(target))
        return false;
    if (handle(key) != KeyAnswer::Handled)
        return false;
    key->accept();
    return true;
}

bool DeckKeyHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_guarded && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (handle(key) == KeyAnswer::Handled) {
            key->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The order of the tests sets who wins: an inactive deck or a sheet stops everything, Escape for
// an open panel comes before the text field test and so works while typing, and a focused text
// field keeps the other keys. Ignored lets the event continue to the widget.
KeyAnswer DeckKeyHandler::handle(QKeyEvent *event)
{
    // A sheet stands above the screen and holds the keyboard: its keys are never the deck's.
    if ((m_inputs.isActive && !m_inputs.isActive()) || !m_guarded
        || KeyboardKeeper::instance().modalShownOver(m_guarded))
        return KeyAnswer::Ignored;
    const bool down = event->type() == QEvent::KeyPress;
    if (m_controller && m_controller->open() && down && event->key() == Qt::Key_Escape && !heldModifiers(event)) {
        m_controller->close();
        return KeyAnswer::Handled;
    }
    if (textFieldHasFocus())
        return KeyAnswer::Ignored;
    if (event->key() != Qt::Key_Space) {
        if (m_keyFocus && m_keyFocus->onKey)
            return m_keyFocus->onKey(event);
        return KeyAnswer::Ignored;
    }
    const MixStore *mix = m_screens.stores.mixStore;
    if (!mix || mix->connection().connectionClass != ConnectionClass::Host || heldModifiers(event))
        return KeyAnswer::Ignored;
    // Holding Space gives one press, several repeats and a release; just the first press gets past
    // this line. The rest is still Handled, or a focused button could react to it.
    if (!down || event->isAutoRepeat())
        return KeyAnswer::Handled;
    const std::shared_ptr<DeckTransportActions> actions = m_inputs.actions ? m_inputs.actions() : nullptr;
    if (!actions)
        return KeyAnswer::Handled;
    const std::optional<DeckMixHealth> health = healthFor(m_screens, m_inputs.startIntent);
    const DeckTransportFacts facts = deckTransportFactsOf(
        *mix, health ? std::optional<MixAudioFacts>(health->audio) : std::nullopt,
        m_inputs.sectionCount ? m_inputs.sectionCount() : std::nullopt, m_inputs.startQueued && m_inputs.startQueued());
    // Unlike the button, the key plays on at the length limit; only the audio can refuse it.
    const DeckPress press = pressDeckPlay(facts, *actions, false);
    if (press == DeckPress::Dropped)
        showDeckDroppedTap(m_guarded);
    else if (press == DeckPress::RefusedAudio)
        showDeckPlayOffReason(m_guarded, facts.audio.playOffReason());
    return KeyAnswer::Handled;
}

// Fills the scope before making the deck, the content and the panel, as each receives it at
// construction. The ownership flags are needed because the scope holds a controller and key focus
// either way, so the destructor could not tell a shared one from its own.
MixDeckHost::MixDeckHost(const MixScreens &screens, bool withKeys, ObservableDouble *downbeat, MixDeckHostInputs inputs,
                         std::function<QWidget *(QWidget *parent, const MixDeckScope &scope)> makeChild,
                         ControlsPanelController *controller, LiveMixKeyFocus *keyFocus, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("mix-deck-host"));
    m_scope.viewport = new RollViewportStore(this);
    m_ownsController = controller == nullptr;
    m_scope.controller = controller ? controller : new ControlsPanelController(this);
    m_ownsKeyFocus = keyFocus == nullptr;
    m_scope.keyFocus = keyFocus ? keyFocus : new LiveMixKeyFocus(this);
    if (screens.makeInvitation)
        m_scope.invitation = screens.makeInvitation(this, downbeat, m_scope.viewport);

    m_deck = new MixDeck(screens, m_scope, downbeat, this);
    m_child = makeChild ? makeChild(this, m_scope) : nullptr;
    m_panel = new DjControlsPanel(screens, m_scope, this);
    m_panel->installEventFilter(this);
    excludeContentFromFocus();
    if (withKeys) {
        DeckKeyHandler::Inputs keys;
        keys.actions = m_inputs.actions;
        keys.startQueued = m_inputs.startQueued;
        keys.sectionCount = m_inputs.sectionCount;
        keys.startIntent = m_inputs.startIntent;
        m_keys = new DeckKeyHandler(screens, this, m_scope.controller, m_scope.keyFocus, std::move(keys));
    }

    const auto again = [this] { refresh(); };
    if (MixStore *mix = screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, again);
    if (MixStatusStore *status = screens.stores.mixStatus)
        connect(status, &MixStatusStore::changed, this, again);
    if (m_inputs.startIntent)
        connect(m_inputs.startIntent, &MixStartIntent::changed, this, again);
    if (PlaylistStore *playlists = screens.stores.playlists)
        connect(playlists, &PlaylistStore::changed, this, again);
    refresh();
}

MixDeckHost::~MixDeckHost()
{
    // The destructor body runs before Qt deletes the children, so a key focus made here still
    // exists. A shared one is left to its owner.
    if (m_ownsKeyFocus && m_scope.keyFocus)
        m_scope.keyFocus->dispose();
}

// A missing getter gives the neutral value: null actions, no queued start, an empty optional. The
// last two getters return a callback for the deck to keep, not the result of an action.
void MixDeckHost::refresh()
{
    DeckInputs in;
    in.height = m_deckHeight;
    in.actions = m_inputs.actions ? m_inputs.actions() : nullptr;
    in.startQueued = m_inputs.startQueued && m_inputs.startQueued();
    in.sectionCount = m_inputs.sectionCount ? m_inputs.sectionCount() : std::nullopt;
    in.health = healthFor(m_screens, m_inputs.startIntent);
    in.secondLine = m_inputs.secondLine ? m_inputs.secondLine() : std::nullopt;
    in.onOpenLiveMix = m_inputs.onOpenLiveMix ? m_inputs.onOpenLiveMix() : nullptr;
    in.onStartNewMix = m_inputs.onStartNewMix ? m_inputs.onStartNewMix() : nullptr;
    m_deck->setInputs(in);
}

void MixDeckHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

bool MixDeckHost::event(QEvent *event)
{
    // A new text size changes how tall the deck's line wants to be and whether the deck is roomy.
    if (event->type() == QEvent::ApplicationFontChange) {
        // place refreshes just when the height changed, so the explicit refresh covers a font
        // change that leaves the height as it was.
        place();
        refresh();
    }
    return QWidget::event(event);
}

bool MixDeckHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        excludeContentFromFocus();
    return QWidget::eventFilter(watched, event);
}

// Asks isHidden and not isVisible, so an open panel still counts as open when the whole host goes
// off screen. The early return makes setExcluded run once per change, not at every Show or Hide.
void MixDeckHost::excludeContentFromFocus()
{
    // The content stays on screen under the open panel, drawn as it is, but neither Tab, a click nor
    // the accessibility tree reaches it.
    const bool covered = !m_panel->isHidden();
    if (!m_child || covered == m_contentExcluded)
        return;
    m_contentExcluded = covered;
    KeyboardKeeper::instance().setExcluded(m_child, covered);
}

// The content and the panel share the rectangle under the deck. With a deck of 56 in a host 800
// wide and 600 high, both start at y 56 and are 544 high; were the host 40 high under the same
// deck, the remainder of -16 would become 0.
void MixDeckHost::place()
{
    const double height = mixDeckHeight(layoutTextScale(platformTextScale()), this->height());
    if (height != m_deckHeight) {
        m_deckHeight = height;
        refresh();
    }
    const int deck = static_cast<int>(m_deckHeight);
    m_deck->setGeometry(0, 0, width(), deck);
    if (m_child)
        m_child->setGeometry(0, deck, width(), std::max(0, this->height() - deck));
    m_panel->setGeometry(0, deck, width(), std::max(0, this->height() - deck));
    m_panel->raise();
}
