// Where a new user got stuck, walked again through the assembled window with the mouse and keys.
#include "product_rig.h"

#include "services/diagnostics/diagnostic_bundle_service.h"
#include "state/engine_event_log_persistence.h"
#include "standin_diagnostics_answers.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

/// The visible control with the object name, in the program's window or one of its dialogs.
QWidget *shown(const QString &key)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == key)
            return top;
        for (QWidget *w : top->findChildren<QWidget *>(key)) {
            if (w->isVisible())
                return w;
        }
    }
    return nullptr;
}

template<class T>
T *shownAs(const QString &key)
{
    return qobject_cast<T *>(shown(key));
}

/// Waits for the control to show and answers it (null when it never does).
template<class T = QWidget>
T *awaitShown(const QString &key)
{
    T *found = nullptr;
    waitUntil([&] { return (found = shownAs<T>(key)) != nullptr; }, ProductRig::kLimitMs);
    return found;
}

/// Scrolls every scrolling area around `control` until it is in view, as a user scrolls to it first.
void reveal(QWidget *control)
{
    for (QWidget *w = control ? control->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            area->ensureWidgetVisible(control);
    }
}

/// Lets pending layout and posted events run: a control shown a moment ago gets its place first.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

/// A left click at the middle of `control`, scrolled into view first as a user does, sent to its
/// window at that place: the window's own hit testing picks the receiver, as for the platform's click.
void clickOn(QWidget *control)
{
    ASSERT_NE(control, nullptr);
    settle();
    reveal(control);
    settle();
    QWidget *top = control->window();
    ASSERT_NE(top->windowHandle(), nullptr);
    const QPoint at = control->mapTo(top, control->rect().center());
    QWidget *under = top->childAt(at);
    ASSERT_TRUE(under == control || control->isAncestorOf(under))
        << control->objectName().toStdString() << " is covered by "
        << (under ? under->metaObject()->className() + (" " + under->objectName().toStdString()) : "nothing");
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

/// Turns the wheel by `notches` (positive: away from the user, scrolling up) with the pointer over the
/// middle of `over`, delivered to its window as the platform delivers it (spontaneous, so that an
/// ignored wheel goes on to the parents).
void wheelOver(QWidget *over, int notches)
{
    ASSERT_NE(over, nullptr);
    QWidget *top = over->window();
    const QPoint at = over->mapTo(top, over->rect().center());
    QWheelEvent event(QPointF(at), QPointF(top->mapToGlobal(at)), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent would clear the spontaneous mark again.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(top->windowHandle(), &event);
}

/// Clicks into `field` and types `text` on the keyboard: each key goes to the window, which hands
/// it to the control with the focus.
void typeInto(QWidget *field, const QString &text)
{
    clickOn(field);
    QWindow *window = field->window()->windowHandle();
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, c.toLatin1(), Qt::NoModifier);
}

/// A key pressed and let go, sent to the window of `control`.
void pressKey(QWidget *control, Qt::Key key)
{
    ASSERT_NE(control, nullptr);
    QTest::keyClick(control->window()->windowHandle(), key);
}

class ProductDeadEnds : public ProductTest
{
protected:
    void openShell()
    {
        rig.asReturningGuest();
        // Tips turned off: a tip that shows takes the next press anywhere outside it.
        rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
        rig.launch();
        ASSERT_TRUE(rig.waitForShell());
    }
    /// Opens Home's guest section and its Wi-Fi fields with clicks; answers the password field.
    QWidget *openGuestWifi()
    {
        for (const char *key : {"guest-access-header", "guest-wifi-toggle"}) {
            QWidget *control = awaitShown(QString::fromLatin1(key));
            if (!control) {
                ADD_FAILURE() << key << " never showed";
                return nullptr;
            }
            clickOn(control);
        }
        return awaitShown(QStringLiteral("guest-wifi-password-field"));
    }
    void openSettings()
    {
        clickOn(awaitShown(QStringLiteral("shell-settings-gear")));
        ASSERT_NE(awaitShown(QStringLiteral("shell-settings-body")), nullptr);
    }
};

TEST_F(ProductDeadEnds, TheWheelOverASettingsSliderScrollsThePanelAndSendsNothing)
{
    openShell();
    // Short enough that Settings scroll.
    rig.window->resize(1000, 620);
    openSettings();
    auto *body = shownAs<QScrollArea>(QStringLiteral("shell-settings-body"));
    QScrollBar *bar = body->verticalScrollBar();
    for (const char *key : {"variety-slider", "mix-quality-slider"}) {
        SCOPED_TRACE(key);
        auto *slider = awaitShown<QSlider>(QString::fromLatin1(key));
        ASSERT_NE(slider, nullptr);
        // Scrolled down until the slider stands in the middle of the panel, under the pointer.
        settle();
        bar->setValue(slider->mapTo(body->widget(), slider->rect().center()).y() - body->viewport()->height() / 2);
        const int value = slider->value();
        const int scrolled = bar->value();
        ASSERT_GT(scrolled, 0) << "the slider lies on the first screen";
        wheelOver(slider, 1);
        EXPECT_EQ(slider->value(), value);
        EXPECT_LT(bar->value(), scrolled) << "the panel did not scroll";
    }
    // Closed and opened again, Settings read the rows anew: a write the wheel made went out before.
    clickOn(shown(QStringLiteral("shell-settings-close")));
    openSettings();
    ASSERT_TRUE(waitUntil([&] { return rig.engine.receivedFrames("get_variety").size() == 2; }, ProductRig::kLimitMs));
    EXPECT_TRUE(rig.engine.receivedFrames("set_variety").empty());
    EXPECT_TRUE(rig.engine.receivedFrames("set_mix_quality").empty());
}

TEST_F(ProductDeadEnds, AGuestWifiPasswordTheKeyringCouldNotKeepIsToldAndKeptOnceItCan)
{
    ASSERT_EQ(ProductKeyring::setLocked(true).toStdString(), "");
    auto unlock = qScopeGuard([] { EXPECT_EQ(ProductKeyring::setLocked(false).toStdString(), ""); });
    openShell();
    QWidget *password = openGuestWifi();
    ASSERT_NE(password, nullptr);
    typeInto(shown(QStringLiteral("guest-wifi-ssid-field")), QStringLiteral("HomeNet"));
    typeInto(password, QStringLiteral("hunter22"));
    pressKey(password, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([] { return shown(QStringLiteral("guest-wifi-password-unsaved")) != nullptr; },
                          ProductRig::kLimitMs))
        << "the locked keyring's failure was not told";

    // With the keyring open again the next Enter keeps it: the line goes, and the next launch has it.
    unlock.dismiss();
    ASSERT_EQ(ProductKeyring::setLocked(false).toStdString(), "");
    pressKey(password, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([] { return shown(QStringLiteral("guest-wifi-password-unsaved")) == nullptr; },
                          ProductRig::kLimitMs));
    rig.quit();
    openShell();
    auto *again = qobject_cast<QLineEdit *>(openGuestWifi());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(waitUntil([&] { return again->text() == QStringLiteral("hunter22"); }, ProductRig::kLimitMs))
        << "the password after a restart: \"" << again->text().toStdString() << "\"";
}

TEST_F(ProductDeadEnds, SendingDiagnosticsLeavesSettingsWhereTheyWere)
{
    // The bundles go to this test's own temporary folder, the only place the engine reads them from.
    const QString temporary = rig.home.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    const ScopedVariable tmpdir("TMPDIR", temporary.toUtf8());
    const std::shared_ptr<standin::DiagnosticsDesk> desk = standin::installDiagnosticsAnswers(
        rig.engine, defaultDiagnosticsOutputDirectory(), rig.home.filePath(QStringLiteral("crashes")));
    openShell();
    // A bundle needs the engine event log: a queued drop played, and the log has its line.
    rig.engine.push(json::object{{"event", "queued_drop_event"}, {"drop_id", "d-1"}, {"event_type", "fulfilled"}});
    const QDir eventLog(EngineEventLogPersistence::defaultFolder());
    ASSERT_TRUE(waitUntil([&] { return !eventLog.entryList(QDir::Files).isEmpty(); }, ProductRig::kLimitMs));

    // Settings scrolled down until Send diagnostics stands in the middle.
    rig.window->resize(1000, 620);
    openSettings();
    auto *body = shownAs<QScrollArea>(QStringLiteral("shell-settings-body"));
    QScrollBar *bar = body->verticalScrollBar();
    auto *send = awaitShown<QPushButton>(QStringLiteral("send_diagnostics_button"));
    ASSERT_NE(send, nullptr);
    settle();
    bar->setValue(send->mapTo(body->widget(), send->rect().center()).y() - body->viewport()->height() / 2);
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0) << "the button lies on the first screen";

    clickOn(send);
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("last_diagnostic_ref")) && send->isEnabled(); },
                          ProductRig::kLimitMs))
        << "the send did not end with a reference code";
    settle();
    EXPECT_EQ(desk->uploads.size(), 1u);
    EXPECT_EQ(bar->value(), scrolled) << "the panel moved";
}

} // namespace
