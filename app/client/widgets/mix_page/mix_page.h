#pragma once

#include "models/mix/mix_segment.h"
#include "roll/roll_geometry.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class InspectorActionSlot;
class MixDeckHost;
class MixSurveyStore;
class PianoRoll;
class PlayheadController;
class RegenerateStore;
class RollPickerOpen;
class RollSelection;
class SongPanelSheet;

/// The stores one mix page shares with the live view, the song panel and the inspector; made anew
/// for every host.
struct MixPageStores
{
    RollSelection *selection = nullptr;
    RollPickerOpen *pickerOpen = nullptr;
    MixSurveyStore *survey = nullptr;
    InspectorActionSlot *actionSlot = nullptr;
    RegenerateStore *regenerate = nullptr;
};

/// What the shell hands its Live Mix page.
struct MixPageInputs
{
    PlayheadController *playhead = nullptr;
    std::function<void(const QString &lane)> onLaneTap;
    /// Whether Live Mix is the shell's selected tab; empty: always.
    std::function<bool()> isActiveTab;
    std::function<void(const QString &label)> selectTab;
};

/// The cue-row keys: 1, 2, 3 and the same on the keypad light the line, section and main-vocals rows.
/// The lane id of the key, or none for any other key, a repeat, a key-up or a held modifier.
[[nodiscard]] std::optional<QString> cueRowLaneFor(const QKeyEvent *event);

/// The page body under the host-scoped subtree: the live view, the ruler slot, the selection
/// reconciler, the survey refresher and the cue-row keys.
class MixPageBody : public QWidget
{
    Q_OBJECT
public:
    MixPageBody(const MixScreens &screens, const MixDeckScope &scope, MixPageInputs inputs, QWidget *parent = nullptr);
    ~MixPageBody() override;

    [[nodiscard]] const MixPageStores &stores() const { return m_stores; }
    [[nodiscard]] PianoRoll *roll() const { return m_roll; }
    [[nodiscard]] SongPanelSheet *songPanel() const;
    /// The page's answer for one key (Escape and the cue-row keys).
    KeyAnswer handleKey(QKeyEvent *event);
    /// Sets or clears the live mix key hook as the tab and the connection class say.
    void syncKeys();
    /// Opens the song panel for the roll's selection, unless one is open or nothing is selected.
    void openSongPanel();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool handleCueRowKey(const QString &lane);
    void onMixChanged();
    void syncRollModes();

    MixScreens m_screens;
    MixDeckScope m_scope;
    MixPageInputs m_inputs;
    QPointer<LiveMixKeyFocus> m_keyFocus;
    QPointer<ControlsPanelController> m_controller;
    MixPageStores m_stores;
    PianoRoll *m_roll = nullptr;
    QWidget *m_ruler = nullptr;
    QPointer<SongPanelSheet> m_sheet;
    MixSegments m_seenSegments;
    bool m_listening = false;
};

/// The "Live Mix" tab. Inside a deck host it is the page body under a host-scoped subtree; shown on
/// its own (`scope` null) it wraps itself in a host with keys and a Play/Pause-only deck.
class MixPage : public QWidget
{
    Q_OBJECT
public:
    MixPage(const MixScreens &screens, const MixDeckScope *scope, MixPageInputs inputs, QWidget *parent = nullptr);

    /// The body of the current host's subtree; null between rebuilds.
    [[nodiscard]] MixPageBody *body() const;
    /// The page's own host when it made one.
    [[nodiscard]] MixDeckHost *ownHost() const { return m_ownHost; }

private:
    QWidget *makeSubtree(QWidget *parent, const MixDeckScope &scope);

    MixScreens m_screens;
    MixPageInputs m_inputs;
    MixDeckHost *m_ownHost = nullptr;
    QPointer<QWidget> m_subtree;
};

/// The deck scope of the nearest deck host above `widget`, or null.
[[nodiscard]] const MixDeckScope *deckScopeAbove(QWidget *widget);
