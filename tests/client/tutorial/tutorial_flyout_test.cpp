/*
 * Tests the tutorial tip as widgets: where its card goes, when an anchored control counts as on
 * screen, and how a tip ends. The placement function and the card are tried on their own. The
 * anchor and flyout tests put a controller from TutorialRig beside widgets shown by WidgetHarness.
 * TutorialAnchorTest launches the controller and shows a button, and TutorialFlyoutTest adds an
 * anchor, a host and an active surface, in that order, until the tip shows. Input then ends the
 * tip, and the log tells acting on it from dismissing it.
 */
#include "client/tutorial/tutorial_test_kit.h"
#include "state/tutorial/tutorial_card_placement.h"
#include "support/widgets/widget_harness.h"
#include "widgets/tutorial/tutorial_anchor.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

TEST(TutorialCardPlacement, Table)
{
    using Side = TutorialCardSide;
    struct Case
    {
        const char *name;
        QRectF anchor;
        QSizeF host;
        TutorialCardPlacement expected;
    };
    // After the side come the card's left, its width, its room in height, the arrow's centre, and
    // the top and bottom offsets. For the narrow host the width is 300 - 2 * 12 = 276, the arrow
    // 100 + 50 / 2 = 125, the top 100 + 20 + 8 = 128 and the room 600 - 128 - 12 = 460. Above the
    // anchor, the bottom offset is 600 - 540 + 8 = 68. At the far right the anchor's centre of 790
    // is held to 468 + 320 - 12 = 776, inside the card.
    const Case cases[] = {
        {"narrow host", {100, 100, 50, 20}, {300, 600}, {Side::Below, 12, 276, 460, 125, 128, 0}},
        {"below", {100, 100, 50, 20}, {800, 600}, {Side::Below, 12, 320, 460, 125, 128, 0}},
        {"above, arrow down", {100, 540, 50, 40}, {800, 600}, {Side::Above, 12, 320, 520, 125, 0, 68}},
        {"inside, no arrow", {0, 0, 800, 600}, {800, 600}, {Side::Inside, 240, 320, 568, 400, 0, 8}},
        {"far right", {780, 100, 20, 20}, {800, 600}, {Side::Below, 468, 320, 460, 776, 128, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tutorialCardPlacement(c.anchor, QMarginsF(), c.host), c.expected);
    }
    // The safe area keeps the card off the system's edges.
    EXPECT_EQ(tutorialCardPlacement({100, 250, 50, 20}, QMarginsF(0, 0, 0, 400), {800, 600}).side, Side::Above);
}

// The launch ties each moment id to anchorRects, which stays empty here, so an id resolves once a
// TutorialAnchor has registered for it.
struct TutorialAnchorTest : ::testing::Test, TutorialRig
{
    WidgetHarness harness;
    QWidget *root = new QWidget;
    QPushButton *button = new QPushButton(QStringLiteral("Request"), root);

    TutorialAnchorTest()
    {
        button->setGeometry(20, 20, 120, 40);
        harness.show(root, QSize(400, 300));
        launch();
    }
    bool resolves(const QString &id) { return tutorial->anchorVisible(id); }
};

TEST_F(TutorialAnchorTest, ResolvesOnlyWhenEnabledAttachedAndLaidOut)
{
    const QString id = QStringLiteral("request-tap");
    auto *anchor = new TutorialAnchor(tutorial.get(), id, false, button);
    EXPECT_FALSE(resolves(id)) << "disabled";
    anchor->setEnabled(true);
    ASSERT_TRUE(resolves(id));
    // The rectangle is in global coordinates, hence the mapToGlobal on the button's corner.
    EXPECT_EQ(anchor->resolve(), QRectF(QPointF(button->mapToGlobal(QPoint(0, 0))), QSizeF(120, 40)));
    button->resize(0, 40);
    EXPECT_FALSE(resolves(id)) << "zero size";
    button->resize(120, 40);
    button->hide();
    EXPECT_FALSE(resolves(id)) << "hidden";
    button->show();
    // It has a size but no parent and is never shown, so the missing window is what keeps it from
    // resolving.
    auto *detached = new QPushButton;
    detached->resize(50, 50);
    auto *loose = new TutorialAnchor(tutorial.get(), QStringLiteral("theme-chip"), true, detached);
    EXPECT_FALSE(resolves(QStringLiteral("theme-chip"))) << "no window shows";
    delete detached;
    (void)loose;
    // The callback picks a part of the control. A part of zero width counts as nothing to point
    // at, even though the button itself is laid out, and the next call for the same button
    // replaces the callback.
    TutorialAnchor::ensure(tutorial.get(), id, true, button, [](const QRectF &) { return QRectF(5, 5, 0, 10); });
    EXPECT_FALSE(resolves(id)) << "empty part";
    TutorialAnchor::ensure(tutorial.get(), id, true, button, [](const QRectF &) { return QRectF(5, 5, 10, 10); });
    EXPECT_TRUE(resolves(id));
}

TEST_F(TutorialAnchorTest, ChangedIdMovesTheRegistrationAndAHiddenTabPageStillResolves)
{
    TutorialAnchor::ensure(tutorial.get(), QStringLiteral("request-tap"), true, button);
    TutorialAnchor::ensure(tutorial.get(), QStringLiteral("theme-chip"), true, button);
    EXPECT_FALSE(resolves(QStringLiteral("request-tap")));
    EXPECT_TRUE(resolves(QStringLiteral("theme-chip")));
    // The tab stack hides the page, not the anchored control.
    auto *page = new QWidget(root);
    auto *inner = new QPushButton(page);
    inner->setGeometry(0, 0, 40, 40);
    page->setGeometry(0, 100, 100, 100);
    // Only the page gets a hide call. The button inside gets none of its own, unlike the hidden
    // button in the test above, which stops resolving.
    page->hide();
    TutorialAnchor::ensure(tutorial.get(), QStringLiteral("lane-switch-tap"), true, inner);
    EXPECT_TRUE(resolves(QStringLiteral("lane-switch-tap")));
}

/// A window with an anchored button, another button and the flyout host over it, the tip showing.
struct TutorialFlyoutTest : TutorialAnchorTest
{
    QPushButton *other = new QPushButton(QStringLiteral("Other"), root);
    TutorialFlyoutHost *host = nullptr;
    int anchoredClicks = 0;
    int otherClicks = 0;

    void SetUp() override
    {
        other->setGeometry(250, 220, 120, 40);
        // The base constructor has already shown root, and Qt does not show a child added after
        // that until it is asked to.
        other->show();
        QObject::connect(button, &QPushButton::clicked, [this] {
            ++anchoredClicks;
            // This report is what makes a click on the button count as acting on the tip.
            tutorial->noteGesture(QStringLiteral("request_toggle"));
        });
        QObject::connect(other, &QPushButton::clicked, [this] { ++otherClicks; });
        new TutorialAnchor(tutorial.get(), QStringLiteral("request-tap"), true, button);
        host = new TutorialFlyoutHost(tutorial.get(), root);
        settle();
        tutorial->setActiveSurface(kSurfaceRequests);
        WidgetHarness::flush();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // the tip being up.
        ASSERT_EQ(visible(), QStringLiteral("request-tap"));
    }
    [[nodiscard]] bool dismissedLogged() const
    {
        return lines().join(u'\n').contains(QStringLiteral("dismissed moment=request-tap"));
    }
};

TEST_F(TutorialFlyoutTest, CardSitsBelowTheAnchorNamedForAssistiveTechnology)
{
    ASSERT_TRUE(host->isVisible());
    EXPECT_EQ(host->placement()->side, TutorialCardSide::Below);
    // The button ends at 20 + 40 = 60 and the card keeps a gap of 8, which gives 68.
    EXPECT_EQ(host->geometry().top(), 20 + 40 + 8);
    TutorialCard *card = host->card();
    EXPECT_EQ(card->objectName(), QStringLiteral("tutorial-flyout"));
    EXPECT_EQ(card->accessibleName(),
              QStringLiteral("Tip: Tap a song to request it. The mix tries to work it in."));
    EXPECT_EQ(card->dismissButton()->accessibleName(), QStringLiteral("Dismiss tip"));
    EXPECT_EQ(card->arrowInset(), 80 - 12 - 6.0); // the anchor's centre at 80, the card at 12
}

TEST_F(TutorialFlyoutTest, ClickOnTheAnchorOperatesItAndHidesTheTipWithoutTheDismissedLine)
{
    harness.click(button);
    EXPECT_EQ(anchoredClicks, 1);
    EXPECT_EQ(visible(), QString());
    EXPECT_FALSE(host->isVisible());
    EXPECT_FALSE(dismissedLogged());
    // The virtual clock has not moved since the tip appeared, so the time logged is exactly 0.
    EXPECT_TRUE(lines().contains(QStringLiteral("acted moment=request-tap v=1 after_ms=0")));
}

TEST_F(TutorialFlyoutTest, ClickElsewhereReachesNothingAndDismisses)
{
    harness.click(other);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_EQ(visible(), QString());
    EXPECT_TRUE(dismissedLogged());
    harness.click(other); // the barrier went with the tip
    EXPECT_EQ(otherClicks, 1);
}

TEST_F(TutorialFlyoutTest, WheelTurnAndTheCrossDismiss)
{
    struct Case
    {
        const char *name;
        // The actions read host through this when they run, so they reach the host made in their
        // own round.
        std::function<void()> act;
    };
    const Case cases[] = {
        {"wheel",
         [this] {
             QWheelEvent wheel(QPointF(300, 240), QPointF(other->mapToGlobal(QPoint(50, 20))), QPoint(), QPoint(0, 120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(other, &wheel);
         }},
        {"cross", [this] { harness.click(host->card()->dismissButton()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A moment already dismissed would not come back, so each round starts from empty
        // preferences. The launch replaces the controller, which is why the anchor and the host
        // are made again for the new one.
        preferences.clear();
        launch();
        tutorial->setActiveSurface(kSurfaceRequests);
        new TutorialAnchor(tutorial.get(), QStringLiteral("request-tap"), true, button);
        delete host;
        host = new TutorialFlyoutHost(tutorial.get(), root);
        settle();
        ASSERT_EQ(visible(), QStringLiteral("request-tap"));
        c.act();
        WidgetHarness::flush();
        EXPECT_EQ(visible(), QString());
        EXPECT_TRUE(dismissedLogged());
    }
}

} // namespace

namespace {

TEST(TutorialCard, LongTipsStopAtFourLinesWithAnEllipsisAndInsideHasNoArrow)
{
    const QString tip = tutorialMoment(QStringLiteral("vocal-swipe-edits"))->text;
    TutorialCard below(tip, TutorialCardSide::Below);
    // At a width of 180 the tip needs more than four lines, so the last one kept carries the
    // ellipsis.
    below.layoutFor({TutorialCardSide::Below, 12, 180, 400, 60, 100, 0});
    ASSERT_EQ(below.lines().size(), 4);
    EXPECT_TRUE(below.lines().back().endsWith(QStringLiteral("…")));
    EXPECT_EQ(below.arrowInset(), 60 - 12 - 6.0);

    TutorialCard inside(tip, TutorialCardSide::Inside);
    // The room of 30 is the fourth value, and the height returned has to stay within it.
    const int height = inside.layoutFor({TutorialCardSide::Inside, 12, 320, 30, 100, 0, 8});
    EXPECT_FALSE(inside.arrowInset());
    EXPECT_LE(height, 30) << "never taller than the room it is given";
}

} // namespace
