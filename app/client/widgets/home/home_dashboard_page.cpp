/*
 * Lays out the Home tab as one scrolling list whose parts are spread over columns according to the
 * page width. New inputs are stored first, then pushed into the page's own cards, and then turned
 * into a column plan. The widgets are moved only when that plan or the nudge differs from what was
 * last placed. A resize runs the same plan again, but only once a first set of inputs has been
 * placed. Rebuilding discards the body and its gaps while the parts themselves are parked, hidden
 * under the content, and reused. The cue at the bottom edge follows the scroll bar's range and
 * value.
 */
#include "widgets/home/home_dashboard_page.h"

#include "widgets/home/home_cards.h"
#include "widgets/home/home_layout.h"
#include "widgets/home/home_library_card.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Used between stacked parts, between columns and in the width sum of updatePadding, so the
// padding stays in step with the row it surrounds.
constexpr int kGap = 16;
constexpr int kCueHeight = 26;

/// The strip over the list's bottom edge while more lies below: an arrow over a fade.
class ScrollCue : public QWidget
{
public:
    explicit ScrollCue(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("home-scroll-cue"));
        // The cue covers the last strip of the list, so clicks there must pass through to the
        // cards beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(kCueHeight);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient fade(0, 0, 0, height());
        // Both stops share the background colour and differ only in opacity, so the list appears
        // to dissolve into the page.
        QColor clear = Palette::background;
        clear.setAlpha(0);
        fade.setColorAt(0, clear);
        fade.setColorAt(1, Palette::background);
        painter.fillRect(rect(), fade);
        painter.setPen(Palette::muted);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("⌄"));
    }
};

// Dynamic property that tells a widget hidden by parking from one that is hidden for its own
// reasons; unpark acts only on the former.
const char *const kParked = "homeParked";

} // namespace

// Moves a part out of whatever body holds it, so that deleting the body cannot delete the part.
// The new owner becomes its Qt parent, and the mark lets unpark show it again later. A null part
// is ignored, which lets callers pass optional cards unchecked.
void parkHomePart(QWidget *part, QWidget *owner)
{
    if (!part)
        return;
    part->setParent(owner);
    part->hide();
    part->setProperty(kParked, true);
}

namespace {

/// Shows a part this page parked; a part that hid itself stays hidden.
void unpark(QWidget *part)
{
    if (!part || !part->property(kParked).toBool())
        return;
    part->setProperty(kParked, false);
    part->show();
}

// A gap is a widget rather than layout spacing, so it is deleted together with the owner it was
// built in.
QWidget *gapBox(QWidget *parent)
{
    auto *gap = new QWidget(parent);
    gap->setFixedHeight(kGap);
    return gap;
}

} // namespace

HomeDashboardPage::HomeDashboardPage(HomePageHooks hooks, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("home-dashboard"));
    m_layout = new HomeLayout(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("home-dashboard-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's own background shows through the list.
    m_list->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_content->setObjectName(QStringLiteral("home-dashboard-content"));
    m_outer = new QVBoxLayout(m_content);
    m_outer->setSpacing(0);
    m_list->setWidget(m_content);
    column->addWidget(m_list);
    // The viewport can change width without the page being resized, for instance when the vertical
    // scroll bar appears, so its resizes are watched separately.
    m_list->viewport()->installEventFilter(this);

    m_libraryCard = new HomeLibraryCard(m_content);
    m_activity = new HomeActivityCard(m_content);
    m_firstRunBody = new QWidget(m_content);
    m_firstRunBody->setObjectName(QStringLiteral("home-firstrun-body"));
    m_firstRunColumn = new QVBoxLayout(m_firstRunBody);
    m_firstRunColumn->setContentsMargins(0, 0, 0, 0);
    m_firstRunColumn->setSpacing(0);
    // Parked from the start, so these parts stay hidden until a plan includes them and place()
    // unparks them.
    for (QWidget *own : {static_cast<QWidget *>(m_libraryCard), static_cast<QWidget *>(m_activity), m_firstRunBody})
        parkHomePart(own, m_content);

    // The phone path's cards take no room and stand outside the groups.
    new PhoneComputerCard(hooks.computerActions, this);
    new PhoneOwnMusicCard(this);
    new PhoneFirstSoundHero(hooks.clock, this);

    m_cue = new ScrollCue(this);
    QScrollBar *bar = m_list->verticalScrollBar();
    // Content growing or shrinking changes the range, while scrolling changes the value; either
    // can decide whether more lies below.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { watchExtent(); });
    connect(bar, &QScrollBar::valueChanged, this, [this] { watchExtent(); });
}

HomeDashboardPage::~HomeDashboardPage() = default;

int HomeDashboardPage::columns() const
{
    return m_layout->columns();
}

// Dividing by the text scale makes larger text count as a narrower page: 1200 pixels at a scale of
// 1.5 are judged as 800. The first run stays in one column at any width.
int HomeDashboardPage::wantedColumns() const
{
    if (m_inputs.lifecycle == HomeLifecycle::FirstRun)
        return 1;
    return homeColumnsFor(width() / layoutTextScale(platformTextScale()));
}

void HomeDashboardPage::setInputs(HomePageInputs inputs)
{
    m_inputs = std::move(inputs);
    // Derived from the callback, overriding whatever the caller set, so the library card's flag
    // agrees with the action it is given.
    m_inputs.library.addMusic = bool(m_inputs.onAddMusic);
    m_libraryCard->setFacts(m_inputs.library,
                            HomeLibraryActions{m_inputs.onProcessNow, m_inputs.onStopProcessing, m_inputs.onAddMusic});
    m_activity->setLines(m_inputs.activityLines);
    updateFirstRunBody();
    const Columns next = plan();
    // The nudge is compared separately because it sits above the columns and is not part of the
    // plan. When nothing differs, the widgets stay where they are and the layout is not rebuilt.
    if (!m_everPlaced || next != m_placed || m_placedNudge != m_inputs.updateNudge)
        place(next);
    m_layout->setColumns(int(m_placed.size()));
}

// Sorts the available parts into four numbered groups, which homeColumnPlan then assigns to
// columns by index. A missing part adds neither its slot nor the gap after it. The first run fills
// only groups 2 and 3 and leaves the others empty.
std::vector<std::vector<HomeDashboardPage::Slot>> HomeDashboardPage::groups() const
{
    const HomePageInputs &in = m_inputs;
    const bool firstRun = in.lifecycle == HomeLifecycle::FirstRun;
    const bool firstRunBody = in.setupCard || in.onAddMusic;
    std::vector<std::vector<Slot>> groups(4);
    const auto add = [&](int group, QWidget *part, bool gapAfter) {
        if (!part)
            return;
        groups[group].push_back(Slot{part, false});
        if (gapAfter)
            groups[group].push_back(Slot{nullptr, true});
    };
    if (firstRun) {
        add(2, in.packsColumn, false);
        if (firstRunBody)
            add(3, m_firstRunBody, false);
        return groups;
    }
    add(0, in.attentionCard, true);
    add(0, in.playlistShelf, true);
    add(1, in.currentMixCard, true);
    add(2, m_libraryCard, true);
    add(2, in.recentMixes, false);
    add(2, in.packsColumn, false);
    add(3, in.guestAccessSection, true);
    if (in.expertMode)
        add(3, m_activity, false);
    return groups;
}

HomeDashboardPage::Columns HomeDashboardPage::plan() const
{
    const std::vector<std::vector<Slot>> parts = groups();
    Columns columns;
    for (const std::vector<int> &stack : homeColumnPlan(wantedColumns())) {
        std::vector<Slot> column;
        for (int group : stack)
            column.insert(column.end(), parts[group].begin(), parts[group].end());
        // A gap only separates parts, so none may end a column. If groups 0 and 1 share a column
        // and only the shelf exists, the slots are shelf, gap; the gap is dropped and the shelf
        // remains. A column left empty is still kept, so the column count holds.
        while (!column.empty() && column.back().gap)
            column.pop_back();
        columns.push_back(std::move(column));
    }
    return columns;
}

void HomeDashboardPage::place(const Columns &columns)
{
    // Park every part under the content first: the body and its gaps go, the parts stay.
    for (const auto &column : m_placed) {
        for (const Slot &slot : column) {
            if (!slot.gap)
                parkHomePart(slot.part, m_content);
        }
    }
    parkHomePart(m_placedNudge, m_content);
    // Deleting a layout item frees the item, not the widget it refers to, so the nudge and the old
    // body survive this loop.
    while (QLayoutItem *item = m_outer->takeAt(0))
        delete item;
    if (m_body) {
        // The old body leaves the content at once but is deleted later from the event loop. By now
        // its parts have been parked elsewhere, so only column widgets and gaps go with it.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }

    m_placedNudge = m_inputs.updateNudge;
    if (m_placedNudge) {
        m_placedNudge->setMaximumWidth(static_cast<int>(readableMaxWidth()));
        m_outer->addWidget(m_placedNudge, 0, Qt::AlignLeft);
        unpark(m_placedNudge);
        m_outer->addSpacing(12);
    }
    m_body = new QWidget(m_content);
    m_outer->addWidget(m_body);
    m_outer->addStretch(1);

    const auto fill = [](QVBoxLayout *stack, const std::vector<Slot> &entries, QWidget *owner) {
        for (const Slot &slot : entries) {
            if (slot.gap)
                stack->addWidget(gapBox(owner));
            else if (slot.part) {
                stack->addWidget(slot.part);
                // Shown only after addWidget has moved the part to its new parent, because
                // changing a widget's parent hides it.
                unpark(slot.part);
            }
        }
    };
    if (columns.size() == 1) {
        auto *stack = new QVBoxLayout(m_body);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        fill(stack, columns.front(), m_body);
    } else {
        auto *row = new QHBoxLayout(m_body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                row->addSpacing(kGap);
            auto *column = new QWidget(m_body);
            column->setObjectName(QStringLiteral("home-column-%1").arg(i));
            // With the horizontal size hint ignored, the equal stretch factors give columns of
            // equal width, whatever their cards would ask for.
            column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            auto *stack = new QVBoxLayout(column);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(0);
            fill(stack, columns[i], column);
            stack->addStretch(1);
            row->addWidget(column, 1, Qt::AlignTop);
        }
    }
    // Recorded before updatePadding, which reads the column count from m_placed.
    m_placed = columns;
    m_everPlaced = true;
    ++m_layoutCount;
    updatePadding();
}

// Rebuilds the first-run column only when the setup card or the presence of an add-music action
// changes. A setup card takes precedence over the add-music card; with neither, only the closing
// hint is built.
void HomeDashboardPage::updateFirstRunBody()
{
    QWidget *setup = m_inputs.setupCard;
    const bool addMusic = bool(m_inputs.onAddMusic);
    if (m_firstRunBuilt && setup == m_firstRunSetup && addMusic == m_firstRunAddMusic)
        return;
    // Parking takes the outgoing setup card out of the column before the column is cleared.
    if (m_firstRunSetup && m_firstRunSetup != setup)
        parkHomePart(m_firstRunSetup, m_content);
    clearHomeLayout(m_firstRunColumn);
    m_firstRunCta = nullptr;
    m_firstRunBuilt = true;
    m_firstRunSetup = setup;
    m_firstRunAddMusic = addMusic;
    if (setup) {
        m_firstRunColumn->addWidget(setup);
        unpark(setup);
        m_firstRunColumn->addWidget(gapBox(m_firstRunBody));
    } else if (addMusic) {
        m_firstRunCta = new HomeCtaCard(
            HomeCtaCard::Spec{.key = QStringLiteral("home-firstrun-cta"),
                              .icon = QStringLiteral("+"),
                              .title = QStringLiteral("Add your music"),
                              .line = QStringLiteral(
                                  "Choose the folders with your music. Tavolune uses them to build mixes."),
                              .chevron = true,
                              .onTap =
                                  [this] {
                                      // Read at tap time, so a callback replaced by later inputs
                                      // takes effect without rebuilding the card.
                                      if (m_inputs.onAddMusic)
                                          m_inputs.onAddMusic();
                                  }},
            m_firstRunBody);
        m_firstRunColumn->addWidget(m_firstRunCta);
    }
    QLabel *next = makePlainLabel(QStringLiteral("Once your music is added, make your first mix."), m_firstRunBody);
    next->setObjectName(QStringLiteral("home-firstrun-next"));
    next->setWordWrap(true);
    next->setStyleSheet(QStringLiteral("color: %1; padding-top: 12px;").arg(Palette::muted.name()));
    m_firstRunColumn->addWidget(next);
}

void HomeDashboardPage::updatePadding()
{
    const int columns = std::max<int>(1, int(m_placed.size()));
    // Width the padding should leave for content: two columns need twice the readable width plus
    // one 16-pixel gap, three need three times plus 32.
    const double content = columns == 1 ? readableMaxWidth() : columns * readableMaxWidth() + (columns - 1) * kGap;
    const QMarginsF pad = readablePadding(m_list->viewport()->width(), content);
    m_outer->setContentsMargins(static_cast<int>(std::floor(pad.left())), static_cast<int>(pad.top()),
                                static_cast<int>(std::floor(pad.right())), static_cast<int>(pad.bottom()));
}

void HomeDashboardPage::watchExtent()
{
    const QScrollBar *bar = m_list->verticalScrollBar();
    // One leftover pixel does not count as more: with a maximum of 400, a value of 399 hides the
    // cue and 398 shows it.
    const bool more = bar->maximum() - bar->value() > 1;
    if (more == m_moreBelow)
        return;
    // Stored after this round of layout, and only while the page is here and it still differs.
    QTimer::singleShot(0, this, [this, more] {
        if (more == m_moreBelow)
            return;
        m_moreBelow = more;
        placeCue();
    });
}

// The cue is a sibling of the list, not part of its content, so it has to be positioned by hand
// and raised above it. For a list at y 0 with height 700, it starts at 674.
void HomeDashboardPage::placeCue()
{
    m_cue->setGeometry(m_list->x(), m_list->y() + m_list->height() - kCueHeight, m_list->width(), kCueHeight);
    m_cue->setVisible(m_moreBelow);
    m_cue->raise();
}

bool HomeDashboardPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        updatePadding();
    // The resize is only observed; passing it on lets the scroll area handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void HomeDashboardPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_everPlaced) {
        const Columns next = plan();
        // Most widths within one column count give an equal plan, so dragging the window edge
        // usually changes only the padding and the cue.
        if (next != m_placed)
            place(next);
        m_layout->setColumns(int(m_placed.size()));
    }
    updatePadding();
    placeCue();
}
