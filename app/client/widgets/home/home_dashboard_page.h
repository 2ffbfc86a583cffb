#pragma once

#include "models/home/home_rules.h"
#include "models/home/home_layout_rules.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class HomeActivityCard;
class HomeCtaCard;
class HomeLayout;
class HomeLibraryCard;
class Clock;
class QLabel;
class QScrollArea;
class QVBoxLayout;

/// Takes a part out of view under `owner`, marked so that the page shows it when it places it. The
/// host makes every part it hands the page this way.
void parkHomePart(QWidget *part, QWidget *owner);

/// Everything the Home page lays out. The parts are the host's widgets (null: absent); the page
/// places them and never deletes them.
struct HomePageInputs
{
    HomeLifecycle lifecycle = HomeLifecycle::Growing;
    /// `addMusic` is taken from `onAddMusic`.
    LibraryCardFacts library;
    QStringList activityLines;
    bool expertMode = false;

    QWidget *attentionCard = nullptr;
    QWidget *setupCard = nullptr;
    QWidget *playlistShelf = nullptr;
    QWidget *currentMixCard = nullptr;
    QWidget *recentMixes = nullptr;
    QWidget *updateNudge = nullptr;
    QWidget *guestAccessSection = nullptr;
    QWidget *packsColumn = nullptr;

    std::function<void()> onProcessNow;
    std::function<void()> onStopProcessing;
    std::function<void()> onAddMusic;
};

/// What the page needs besides its inputs.
struct HomePageHooks
{
    /// The first-sound hero's clock for its download rate meter; null: no meter.
    Clock *clock = nullptr;
    /// The root gate provides computer actions above the tab.
    bool computerActions = false;
};

/// Lays the Home tab out in one, two or three columns of four fixed groups, draws the library,
/// activity and first-run cards, and shows a cue while more lies below. Reads no store.
class HomeDashboardPage : public QWidget
{
    Q_OBJECT
public:
    explicit HomeDashboardPage(HomePageHooks hooks = {}, QWidget *parent = nullptr);
    ~HomeDashboardPage() override;

    /// Re-lays the parts only when one comes, goes or the columns change; else updates in place.
    void setInputs(HomePageInputs inputs);

    [[nodiscard]] int columns() const;
    [[nodiscard]] bool moreBelow() const { return m_moreBelow; }
    /// How many times the parts were placed anew.
    [[nodiscard]] int layoutCount() const { return m_layoutCount; }
    [[nodiscard]] QScrollArea *list() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// One entry of a column: a part, or a gap 16 high.
    struct Slot
    {
        QPointer<QWidget> part;
        bool gap = false;
        bool operator==(const Slot &o) const { return gap == o.gap && part == o.part; }
    };
    using Columns = std::vector<std::vector<Slot>>;

    [[nodiscard]] std::vector<std::vector<Slot>> groups() const;
    [[nodiscard]] Columns plan() const;
    void place(const Columns &columns);
    void updateFirstRunBody();
    void updatePadding();
    void watchExtent();
    void placeCue();
    [[nodiscard]] int wantedColumns() const;

    HomePageInputs m_inputs;
    HomeLayout *m_layout = nullptr;
    QScrollArea *m_list = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_outer = nullptr;
    QWidget *m_body = nullptr;
    QPointer<QWidget> m_placedNudge;
    Columns m_placed;
    bool m_everPlaced = false;
    int m_layoutCount = 0;

    HomeLibraryCard *m_libraryCard = nullptr;
    HomeActivityCard *m_activity = nullptr;
    QWidget *m_firstRunBody = nullptr;
    QVBoxLayout *m_firstRunColumn = nullptr;
    QPointer<QWidget> m_firstRunSetup;
    bool m_firstRunBuilt = false;
    bool m_firstRunAddMusic = false;
    HomeCtaCard *m_firstRunCta = nullptr;

    QWidget *m_cue = nullptr;
    bool m_moreBelow = false;
};
