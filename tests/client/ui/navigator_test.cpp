/*
 * Tests page navigation and the overlays around it: the Navigator's route stack with its popups
 * and observers, afterFrame callbacks, plain-text labels and dialogs, and the message bar queue. A
 * Recorder turns observer calls into readable strings, so a test can compare a whole sequence of
 * route changes. Much of the work is queued, which is why ui.flush() often stands between an
 * action and its check.
 */
#include "widgets/kit/navigator.h"

#include "support/widgets/widget_harness.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "support/virtual_clock.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

struct Recorder : NavigatorObserver
{
    QStringList events;
    // A null neighbour is written as "-", as when the first page is pushed over nothing.
    static QString name(QWidget *w) { return w ? w->objectName() : QStringLiteral("-"); }
    void didPush(QWidget *r, QWidget *p) override { events << "push " + name(r) + " over " + name(p); }
    void didPop(QWidget *r, QWidget *p) override { events << "pop " + name(r) + " to " + name(p); }
    void didRemove(QWidget *r, QWidget *p) override { events << "remove " + name(r) + " above " + name(p); }
    // The new route comes first in the arguments, but the text names the old one first.
    void didReplace(QWidget *n, QWidget *o) override { events << "replace " + name(o) + " by " + name(n); }
};

MessageBarSpec bar(const QString &text, const QString &key, std::chrono::milliseconds duration,
                   const QString &actionKey = {}, std::function<void()> action = {})
{
    MessageBarSpec spec;
    spec.text = text;
    spec.key = key;
    spec.duration = duration;
    // The label and key are set only along with a callback; without one the bar has no action and
    // a given actionKey is ignored.
    if (action) {
        spec.actionLabel = QStringLiteral("Act");
        spec.actionKey = actionKey;
        spec.onAction = std::move(action);
    }
    return spec;
}

QWidget *page(const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    return w;
}

// A page that can hold on to itself: returning true from handleBack means the back was dealt with
// and the navigator must not pop.
class RefusingPage : public QWidget, public BackHandler
{
public:
    int backs = 0;
    bool refuse = true;
    bool handleBack() override
    {
        ++backs;
        return refuse;
    }
};

} // namespace

TEST(Navigator, TellsObserversOfEveryRouteChangeInOrder)
{
    WidgetHarness ui;
    auto *nav = new Navigator;
    Recorder recorder;
    nav->addObserver(&recorder);
    ui.show(nav);
    nav->push(page("home"));
    nav->push(page("a"));
    QWidget *b = page("b");
    nav->push(b);
    nav->replace(b, page("c"));
    // Index 1 counts from the bottom of home, a, c, so this takes out "a" from under the top page.
    nav->removeRoute(nav->widget(1));
    // With "a" gone, the page uncovered by popping c is home, and the observer is told so.
    nav->pop();
    EXPECT_EQ(recorder.events, QStringList({"push home over -", "push a over home", "push b over a", "replace b by c",
                                            "remove a above home", "pop c to home"}));
    EXPECT_FALSE(nav->canPop());
    // The recorder is declared after the harness and so is destroyed before it; it must be
    // unregistered first.
    nav->removeObserver(&recorder);
}

TEST(Navigator, BackClosesPopupsFirstThenAsksThePageThenPops)
{
    WidgetHarness ui;
    auto *nav = new Navigator;
    nav->setHandlesMouseBack(true);
    ui.show(nav);
    nav->push(page("home"));
    auto *refusing = new RefusingPage;
    refusing->setObjectName("refusing");
    nav->push(refusing);
    auto *dialog = new QDialog;
    dialog->setObjectName("dialog");
    nav->openDialog(dialog);
    ui.flush();
    ASSERT_TRUE(nav->hasPopups());

    ui.back(); // the dialog goes first
    EXPECT_FALSE(nav->hasPopups());
    // The page is not even asked while a popup is open.
    EXPECT_EQ(refusing->backs, 0);

    ui.back(); // the page keeps itself
    EXPECT_EQ(refusing->backs, 1);
    EXPECT_EQ(nav->topPage(), refusing);

    // The page now lets go, so the same back that was refused before pops it.
    refusing->refuse = false;
    ui.back();
    EXPECT_EQ(nav->topPage()->objectName(), "home");
    EXPECT_FALSE(nav->maybePop()); // the home page never goes
}

TEST(Navigator, ClosePopupsEndsEveryPopupRouteAtOnce)
{
    WidgetHarness ui;
    auto *nav = new Navigator;
    Recorder recorder;
    nav->addObserver(&recorder);
    ui.show(nav);
    nav->push(page("home"));
    auto *first = new QDialog;
    first->setObjectName("first");
    auto *sheet = new QWidget(nav->window(), Qt::Popup);
    sheet->setObjectName("sheet");
    nav->openDialog(first);
    nav->openPopup(sheet);
    ui.flush();
    nav->closePopups();
    ui.flush();
    EXPECT_FALSE(nav->hasPopups());
    // Popups end from the top down: the sheet uncovers the dialog, then the dialog uncovers home.
    // The two contains checks do not themselves compare the order.
    EXPECT_TRUE(recorder.events.contains("pop sheet to first"));
    EXPECT_TRUE(recorder.events.contains("pop first to home"));
    nav->removeObserver(&recorder);
}

TEST(AfterFrame, RunsOnlyWhileItsOwnerLives)
{
    int runs = 0;
    auto *kept = new QObject;
    auto *gone = new QObject;
    afterFrame(kept, [&] { ++runs; });
    // Adds 100 rather than 1, so a run for the deleted owner could not be mistaken for the
    // expected one.
    afterFrame(gone, [&] { runs += 100; });
    EXPECT_EQ(runs, 0); // not before the queue is handled
    delete gone;
    WidgetHarness::flush();
    EXPECT_EQ(runs, 1);
    delete kept;
}

TEST(PlainText, MarkupFromOutsideIsShownVerbatim)
{
    const QString title = QStringLiteral("<b>Mix</b> <img src=\"file:///etc/passwd\">");
    QLabel *label = makePlainLabel(title);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), title);
    QWidget parent;
    QDialog *dialog = makeTextDialog(QStringLiteral("<i>t</i>"), title, &parent, "k", "k-close");
    const auto labels = dialog->findChildren<QLabel *>();
    // Without this the loop below would pass on a dialog that has no labels at all.
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel *l : labels)
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    // The label was made without a parent, so nothing else deletes it.
    delete label;
}

TEST(OverlayLayer, MessageBarsShowInTurnForTheirDurationAndCarryTheirAction)
{
    WidgetHarness ui;
    VirtualClock clock;
    auto *host = new QWidget;
    ui.show(host, QSize(800, 600));
    OverlayLayer layer(host, clock);
    int pressed = 0;
    layer.showMessageBar(bar("first", "bar-one", std::chrono::seconds(4), "bar-undo", [&] { ++pressed; }));
    // The second bar waits in line, since the first is still the current one.
    layer.showMessageBar(bar("second", "bar-two", std::chrono::seconds(2)));
    ui.flush();
    ASSERT_NE(layer.currentBar(), nullptr);
    EXPECT_EQ(layer.currentBar()->objectName(), "bar-one");
    EXPECT_TRUE(host->rect().contains(layer.currentBar()->geometry()));

    // The first bar's full four seconds; the second then takes its place. Running out of time does
    // not count as pressing the action.
    clock.advance(std::chrono::seconds(4));
    ui.flush();
    ASSERT_NE(layer.currentBar(), nullptr);
    EXPECT_EQ(layer.currentBar()->text(), "second");
    EXPECT_EQ(pressed, 0);

    // Takes effect at once, with no flush or clock step before the check.
    layer.hideCurrent();
    EXPECT_EQ(layer.currentBar(), nullptr);
    layer.showMessageBar(bar("third", "bar-three", std::chrono::seconds(4), "bar-go", [&] { ++pressed; }));
    ui.flush();
    ui.click(ui.find("bar-go"));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(layer.currentBar(), nullptr); // the action dismisses its bar
}

TEST(Navigator, GoesAwayWhileItsOwnWindowStillHoldsOpenPopups)
{
    WidgetHarness ui;
    auto *nav = new Navigator;
    Recorder recorder;
    nav->addObserver(&recorder);
    // This navigator is not handed to the harness, so the test shows it and deletes it itself.
    nav->push(page("home"));
    nav->show(); // its own window, so the popups are its children
    // QPointer turns null when its object is destroyed, which lets the test ask about both popups
    // after the navigator is gone.
    QPointer<QDialog> dialog = new QDialog;
    QPointer<QWidget> sheet = new QWidget(nav->window(), Qt::Popup);
    nav->openDialog(dialog);
    nav->openPopup(sheet);
    ui.flush();
    // The dialog was created without a parent; opening it made the navigator's window its parent,
    // so deleting the navigator takes the dialog along.
    ASSERT_EQ(dialog->parentWidget(), nav);
    // Drops the events of pushing and opening, so that whatever is recorded next comes from the
    // deletion.
    recorder.events.clear();
    delete nav;
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(recorder.events.isEmpty()) << "nobody is told of routes of a navigator that is going";
}
