#pragma once

#include "models/mix/mix_segment.h"
#include "roll/cue_blocks.h"
#include "state/deck/deck_status.h"
#include "state/deck/now_playing.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DeckIconView;
class ObservableDouble;
class QHBoxLayout;
class QLabel;
class QPushButton;
class Timer;

/// What the deck hands its strip.
struct LiveMixStripInputs
{
    std::optional<DeckMixHealth> health;
    bool startQueued = false;
    std::optional<int> sectionCount;
    double height = 56;
    std::optional<QString> subtitle;
    bool compact = false;
    std::function<void()> onOpenLiveMix;
    std::function<void()> onStartNewMix;
};

/// The strip's wanted height is `liveMixStripWantedHeight`.
/// One line between the play button and the trailing buttons: a status, the first-mashup invitation,
/// a mashup or what is playing. Sharing statuses take turns with the song line.
class LiveMixStrip : public QWidget
{
    Q_OBJECT
public:
    LiveMixStrip(const MixScreens &screens, const MixDeckScope &scope, ObservableDouble *downbeat,
                 QWidget *parent = nullptr);
    ~LiveMixStrip() override;

    /// The play button and the trailing row; either may be null. The strip takes them into its row.
    void setEnds(QWidget *playButton, QWidget *trailing);
    void setInputs(LiveMixStripInputs inputs);

    [[nodiscard]] const std::optional<DeckLine> &line() const { return m_line; }
    /// The text on screen now (the alternate while it shows).
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] const NowPlaying &nowPlaying() const { return m_nowPlaying; }
    /// How many times the line was rebuilt; a tick that changes nothing does not count.
    [[nodiscard]] int rebuildCount() const { return m_rebuilds; }
    [[nodiscard]] QDialog *openDialog() const { return m_dialog; }

    /// The accessibility container's key of a status kind; empty for a connection status.
    [[nodiscard]] static QString statusKeyFor(DeckStatusKind kind);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void onTick(double downbeat);
    void recomputeNowPlaying(double downbeat);
    void syncTurns();
    void syncDialog();
    void layoutLine();
    void openStatusDialog();
    [[nodiscard]] std::function<void()> actionCallback(DeckStatusAction action);
    void reconnectAudio();
    void restartMixing();
    QCoro::Task<> runRestart();
    [[nodiscard]] const DeckSongLine *shownAlternate() const;

    MixScreens m_screens;
    MixDeckScope m_scope;
    QPointer<ObservableDouble> m_downbeat;
    LiveMixStripInputs m_inputs;

    NowPlaying m_nowPlaying;
    MixSegments m_blocksFor;
    std::vector<CueMashupBlock> m_blocks;

    std::optional<QString> m_workerNote;
    bool m_restarting = false;

    std::unique_ptr<Timer> m_turnTimer;
    bool m_showAlternate = false;
    std::optional<QString> m_primaryText;
    bool m_turned = false;

    QPointer<QDialog> m_dialog;
    const void *m_dialogIdentity = nullptr;
    std::optional<DeckStatus> m_dialogStatus;

    std::optional<DeckLine> m_line;
    int m_rebuilds = 0;

    QHBoxLayout *m_row;
    QPointer<QWidget> m_playButton;
    QPointer<QWidget> m_trailing;
    QWidget *m_textColumn;
    DeckIconView *m_icon;
    QLabel *m_text;
    QLabel *m_detail;
    QLabel *m_subtitle;
    QPushButton *m_action;
    QWidget *m_tapArea;
};
