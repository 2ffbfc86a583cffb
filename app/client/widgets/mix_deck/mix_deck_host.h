#pragma once

#include "state/deck/deck_transport.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DjControlsPanel;
class MixDeck;
class MixStartIntent;
class ObservableDouble;
class QKeyEvent;

/// A text field that takes typing has the keyboard focus (line, text and plain text edits and spin
/// boxes that are not read-only).
[[nodiscard]] bool textFieldHasFocus();

/// The transport callbacks of the deck: play and pause over the link; with a start intent also
/// cancel, clear the give-up and start-then-play. `context` finds the message bar host.
[[nodiscard]] std::shared_ptr<DeckTransportActions> deckTransportActionsFor(const MixScreens &screens,
                                                                            MixStartIntent *intent, QWidget *context);

/// What a host reads each time it lays out; every getter may be empty.
struct MixDeckHostInputs
{
    std::function<std::shared_ptr<DeckTransportActions>()> actions;
    std::function<bool()> startQueued;
    std::function<std::optional<int>()> sectionCount;
    std::function<std::optional<QString>()> secondLine;
    std::function<std::function<void()>()> onOpenLiveMix;
    std::function<std::function<void()>()> onStartNewMix;
    /// The start intent the deck's health reads; null for a standalone page.
    MixStartIntent *startIntent = nullptr;
};

/// The deck's keys: Space presses the play button (host only), Escape closes the controls panel,
/// every other key goes to the live mix's key handler. An event filter on the widget it guards, with
/// a focus widget "deck-keys" inside that widget that keeps the keys alive.
class DeckKeyHandler : public QObject
{
    Q_OBJECT
public:
    struct Inputs
    {
        std::function<std::shared_ptr<DeckTransportActions>()> actions;
        std::function<bool()> startQueued;
        std::function<std::optional<int>()> sectionCount;
        /// Empty: always active.
        std::function<bool()> isActive;
        MixStartIntent *startIntent = nullptr;
    };

    /// Installs itself on `guarded`; `controller` and `keyFocus` may be null.
    DeckKeyHandler(const MixScreens &screens, QWidget *guarded, ControlsPanelController *controller,
                   LiveMixKeyFocus *keyFocus, Inputs inputs);

    [[nodiscard]] QWidget *focusNode() const { return m_node; }
    /// The answer for one key event reaching the guarded widget.
    KeyAnswer handle(QKeyEvent *event);
    /// Space on its way to a focused control inside the guarded widget is the deck's: a push button
    /// would press instead. True when the deck took it.
    bool takeSpaceBelow(QObject *receiver, QEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keepAlive(QWidget *now);

    MixScreens m_screens;
    QPointer<QWidget> m_guarded;
    QPointer<ControlsPanelController> m_controller;
    QPointer<LiveMixKeyFocus> m_keyFocus;
    Inputs m_inputs;
    QPointer<QWidget> m_node;
};

/// Puts the deck above a screen's content and the DJ controls panel over the content, and provides
/// the deck scope below it.
class MixDeckHost : public QWidget
{
    Q_OBJECT
public:
    /// `controller` and `keyFocus` null: the host makes its own and disposes them with itself.
    /// `makeChild` builds the content with the host's scope.
    MixDeckHost(const MixScreens &screens, bool withKeys, ObservableDouble *downbeat, MixDeckHostInputs inputs,
                std::function<QWidget *(QWidget *parent, const MixDeckScope &scope)> makeChild,
                ControlsPanelController *controller = nullptr, LiveMixKeyFocus *keyFocus = nullptr,
                QWidget *parent = nullptr);
    ~MixDeckHost() override;

    [[nodiscard]] const MixDeckScope &scope() const { return m_scope; }
    [[nodiscard]] MixDeck *deck() const { return m_deck; }
    [[nodiscard]] QWidget *content() const { return m_child; }
    [[nodiscard]] DeckKeyHandler *keyHandler() const { return m_keys; }
    [[nodiscard]] double deckHeight() const { return m_deckHeight; }

    /// Reads the inputs again.
    void refresh();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    void excludeContentFromFocus();

    MixScreens m_screens;
    MixDeckHostInputs m_inputs;
    MixDeckScope m_scope;
    bool m_ownsController = false;
    bool m_ownsKeyFocus = false;
    MixDeck *m_deck = nullptr;
    QWidget *m_child = nullptr;
    DjControlsPanel *m_panel = nullptr;
    DeckKeyHandler *m_keys = nullptr;
    double m_deckHeight = 56;
    /// The open panel turned the content off; only then does its closing turn it on again.
    bool m_contentExcluded = false;
};
