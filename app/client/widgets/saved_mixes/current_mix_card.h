#pragma once

#include "state/mix/saved_mixes_text.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Clock;
class NewMixAttention;
class NewMixButton;
class OverflowTapTargetHost;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

/// The views the home screen builds once for the card: the mix source card, the theme editor and
/// the overlay-loss notice (each may be null).
struct CurrentMixCardViews
{
    QWidget *sourceCard = nullptr;
    QWidget *themeEditor = nullptr;
    QWidget *generationNotice = nullptr;
};

/// What the home screen hands the card on every rebuild.
struct CurrentMixCardInputs
{
    /// The mix status was read at least once.
    bool statusKnown = false;
    bool checkingCatalog = false;
    int catalogCount = 0;
    std::optional<QString> mixName;
    int sectionCount = 0;
    double totalDownbeats = 0;
    std::optional<QString> lengthLabel;
    /// Expert mode: the section and downbeat count shows.
    bool showLength = false;
    ThemeFacts theme;
    std::function<void()> onOpenSwitcher;
    /// Starts a new mix with the default name; the button stays busy until it ends.
    std::function<QCoro::Task<>()> onNewMix;
    QString newMixName;
    std::function<void()> onOpenLiveMix;
    /// The tutorial's gesture record and anchor registration; empty: skipped.
    std::function<void(const QString &gesture)> recordTutorialGesture;
    std::function<void(const QString &momentId, bool active, QWidget *target)> tutorialAnchor;
};

/// The home screen's card of the open mix: its name (a tap opens the switcher), a new-mix button,
/// the built length, the theme chip that opens the theme editor in place, a way to the live mix,
/// the overlay-loss notice and the mix source card. A "checking" line until the status is known.
class CurrentMixCard : public QWidget
{
    Q_OBJECT
public:
    /// `attention` (may be null) makes the new-mix button pulse when another screen asks for it.
    CurrentMixCard(CurrentMixCardViews views, Clock &clock, NewMixAttention *attention, QWidget *parent = nullptr);

    void setInputs(CurrentMixCardInputs inputs);
    [[nodiscard]] bool editorOpen() const { return m_editorOpen; }
    [[nodiscard]] OverflowTapTargetHost *tapTargets() const { return m_tapTargets; }

    /// Below this width (text scale 1) the new-mix button goes under the name.
    static constexpr int kNameRowMinWidth = 190;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void placeNewMixButton();
    void toggleEditor();
    static QCoro::Task<> startNewMix(QPointer<CurrentMixCard> self);

    CurrentMixCardViews m_views;
    CurrentMixCardInputs m_inputs;
    bool m_editorOpen = false;
    OverflowTapTargetHost *m_tapTargets = nullptr;
    QStackedLayout *m_stack = nullptr;
    QLabel *m_checkingLabel = nullptr;
    QWidget *m_switcherArea = nullptr;
    QLabel *m_name = nullptr;
    QGridLayout *m_nameGrid = nullptr;
    NewMixButton *m_newMix = nullptr;
    bool m_newMixBelow = false;
    QLabel *m_duration = nullptr;
    QLabel *m_length = nullptr;
    QToolButton *m_themeChip = nullptr;
    QPushButton *m_openLiveMix = nullptr;
    QWidget *m_editorBox = nullptr;
};
