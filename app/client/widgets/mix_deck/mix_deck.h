#pragma once

#include "state/deck/deck_status.h"
#include "state/deck/deck_transport.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ObservableDouble;
class LiveMixStrip;
class QLabel;
class QToolButton;
class UndoLastEditRunner;

/// What the deck host hands the deck at each layout.
struct DeckInputs
{
    double height = 56;
    std::shared_ptr<DeckTransportActions> actions;
    bool startQueued = false;
    std::optional<int> sectionCount;
    /// None on a guest connection and before the mix status is known.
    std::optional<DeckMixHealth> health;
    std::optional<QString> secondLine;
    std::function<void()> onOpenLiveMix;
    std::function<void()> onStartNewMix;
};

/// The refused press's reason for 3 s, replacing the bar on screen.
void showDeckPlayOffReason(QWidget *context, const QString &reason);
/// "Not connected to the host. Try again once it's back." for 2 s.
void showDeckDroppedTap(QWidget *context);

/// The deck's round Play/Pause button. Off (grey, its reason as tooltip) it still takes taps, to say
/// why.
class DeckPlayButton : public QAbstractButton
{
    Q_OBJECT
public:
    DeckPlayButton(const MixScreens &screens, QWidget *parent = nullptr);

    void setInputs(const DeckInputs &inputs);
    /// What the button shows now, for screen readers and tests.
    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] bool off() const { return m_off; }
    [[nodiscard]] bool showsPause() const { return m_showsPause; }
    [[nodiscard]] int circle() const { return m_circle; }
    [[nodiscard]] QString ringKey() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void press();
    [[nodiscard]] DeckTransportFacts facts() const;

    MixScreens m_screens;
    DeckInputs m_inputs;
    QWidget *m_ring;
    QString m_label;
    QString m_reason;
    bool m_off = false;
    bool m_showsPause = false;
    int m_circle = 44;
};

/// The bar at the top of the content: play button, status strip, tempo, undo and Controls.
class MixDeck : public QWidget
{
    Q_OBJECT
public:
    MixDeck(const MixScreens &screens, const MixDeckScope &scope, ObservableDouble *downbeat,
            QWidget *parent = nullptr);

    void setInputs(const DeckInputs &inputs);
    [[nodiscard]] LiveMixStrip *strip() const { return m_strip; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    MixScreens m_screens;
    MixDeckScope m_scope;
    DeckInputs m_inputs;
    LiveMixStrip *m_strip;
    DeckPlayButton *m_play;
    QWidget *m_trailing;
    QLabel *m_tempo;
    QLabel *m_downbeat;
    QToolButton *m_undo;
    QToolButton *m_controls = nullptr;
    UndoLastEditRunner *m_undoRunner;
};
