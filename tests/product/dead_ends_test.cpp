// Where a new user got stuck, walked again through the assembled window with the mouse and keys.
#include "product_rig.h"

#include "app_delegate.h"
#include "services/diagnostics/diagnostic_bundle_service.h"
#include "standin_diagnostics_answers.h"
#include "standin_library.h"
#include "state/library/playlist_store.h"
#include "widgets/kit/overlay_layer.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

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

/// Types `text` on the keyboard: each key goes to the window of `field`, which hands it to the
/// control with the focus.
void typeText(QWidget *field, const QString &text)
{
    ASSERT_NE(field, nullptr);
    QWindow *window = field->window()->windowHandle();
    runInEventLoop([&] {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, c.toLatin1(), Qt::NoModifier);
    });
}

/// Clicks into `field` and types `text`.
void typeInto(QWidget *field, const QString &text)
{
    ProductRig::clickAt(field);
    typeText(field, text);
}

/// Presses the left button at `from` on `control`, moves to `to` in small steps with it held and
/// lets go there, each sent to the window as a real drag arrives.
void drag(QWidget *control, QPoint from, QPoint to)
{
    ASSERT_NE(control, nullptr);
    QWidget *top = control->window();
    QWindow *window = top->windowHandle();
    const QPoint start = control->mapTo(top, from);
    const QPoint end = control->mapTo(top, to);
    runInEventLoop([&] {
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(window, start + (end - start) * step / 8);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end);
    });
}

/// The centre of a slider's handle, in the slider's coordinates.
QPoint handleOf(const QSlider *slider)
{
    const int length = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
    const int at = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), slider->value(),
                                                   slider->width() - length);
    return QPoint(at + length / 2, slider->height() / 2);
}

/// Scrolls the panel until `control` sits at its bottom edge, with what follows it out of view;
/// answers the offset.
int scrollToBottomEdge(QScrollArea *body, QWidget *control)
{
    WidgetHarness::flush();
    QScrollBar *bar = body->verticalScrollBar();
    bar->setValue(control->mapTo(body->widget(), QPoint(0, control->height())).y() - body->viewport()->height() + 4);
    WidgetHarness::flush();
    return bar->value();
}

class ProductDeadEnds : public ProductTest
{
protected:
    void openShell()
    {
        rig.asReturningGuest();
        rig.withNoCrashReports();
        // Tips turned off: a tip that shows takes the next press anywhere outside it.
        rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
        ASSERT_TRUE(rig.launchIntoShell());
    }
    /// Opens Home's guest section and its Wi-Fi fields with clicks; answers the password field.
    QWidget *openGuestWifi()
    {
        for (const char *key : {"guest-access-header", "guest-wifi-toggle"}) {
            QWidget *control = rig.shown(QString::fromLatin1(key));
            if (!control) {
                ADD_FAILURE() << key << " never showed";
                return nullptr;
            }
            ProductRig::clickAt(control);
        }
        return rig.shown(QStringLiteral("guest-wifi-password-field"));
    }
    void openSettings()
    {
        ProductRig::clickAt(rig.shown(QStringLiteral("shell-settings-gear")));
        ASSERT_NE(rig.shown(QStringLiteral("shell-settings-body")), nullptr);
    }
};

TEST_F(ProductDeadEnds, TheWheelOverASettingsSliderScrollsThePanelAndSendsNothing)
{
    openShell();
    // Short enough that Settings scroll.
    rig.window->resize(1000, 620);
    openSettings();
    auto *body = rig.showing<QScrollArea>(QStringLiteral("shell-settings-body"));
    QScrollBar *bar = body->verticalScrollBar();
    for (const char *key : {"variety-slider", "mix-quality-slider"}) {
        SCOPED_TRACE(key);
        auto *slider = rig.shown<QSlider>(QString::fromLatin1(key));
        ASSERT_NE(slider, nullptr);
        // Scrolled down until the slider stands in the middle of the panel, under the pointer.
        WidgetHarness::flush();
        bar->setValue(slider->mapTo(body->widget(), slider->rect().center()).y() - body->viewport()->height() / 2);
        const int value = slider->value();
        const int scrolled = bar->value();
        ASSERT_GT(scrolled, 0) << "the slider lies on the first screen";
        wheelOver(slider, 1);
        EXPECT_EQ(slider->value(), value);
        EXPECT_LT(bar->value(), scrolled) << "the panel did not scroll";
    }
    // Closed and opened again, Settings read the rows anew: a write the wheel made went out before.
    ProductRig::clickAt(rig.showing(QStringLiteral("shell-settings-close")));
    openSettings();
    ASSERT_TRUE(waitUntil([&] { return rig.engine.receivedFrames("get_variety").size() == 2; }, ProductRig::kLimitMs));
    EXPECT_TRUE(rig.engine.receivedFrames("set_variety").empty());
    EXPECT_TRUE(rig.engine.receivedFrames("set_mix_quality").empty());
}

// Seen: dragging the Master volume thumb scrolled Settings by some 230 px, so the slider left the
// view; the saved change turned the slider off for a moment and the focus moved on, the view after it.
TEST_F(ProductDeadEnds, SettingsStayWhereTheUserPutThemWhenASliderIsDraggedAndSaved)
{
    openShell();
    rig.window->resize(1000, 620);
    openSettings();
    auto *body = rig.showing<QScrollArea>(QStringLiteral("shell-settings-body"));
    auto *slider = rig.shown<QSlider>(QStringLiteral("master-gain-slider"));
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(waitUntil([&] { return slider->isEnabled(); }, ProductRig::kLimitMs)) << "the volume was never read";
    const int scrolled = scrollToBottomEdge(body, slider);
    ASSERT_GT(scrolled, 0) << "the slider lies on the first screen";

    const QPoint thumb = handleOf(slider);
    drag(slider, thumb, thumb - QPoint(slider->width() / 4, 0));
    EXPECT_EQ(body->verticalScrollBar()->value(), scrolled) << "the drag scrolled the panel";
    ASSERT_TRUE(
        waitUntil([&] { return rig.engine.receivedFrames("set_master_gain").size() == 1; }, ProductRig::kLimitMs));
    ASSERT_TRUE(waitUntil([&] { return slider->isEnabled(); }, ProductRig::kLimitMs)) << "the save never ended";
    WidgetHarness::flush();
    EXPECT_EQ(body->verticalScrollBar()->value(), scrolled) << "the save scrolled the panel";
    EXPECT_TRUE(slider->hasFocus()) << "the keys would go to another control";
}

// Seen: signing out scrolled Settings as a slider's save did. Signed in from an earlier run, the
// account also never signed out when the engine came up before the keyring gave the sign-in back.
TEST_F(ProductDeadEnds, SigningOutLeavesSettingsWhereTheUserPutThem)
{
    rig.signInBeforeLaunch(QStringLiteral("ada@example.com"));
    rig.withNoCrashReports();
    rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
    ASSERT_TRUE(rig.launchIntoShell());
    rig.window->resize(1000, 620);
    openSettings();
    auto *body = rig.showing<QScrollArea>(QStringLiteral("shell-settings-body"));
    // The section is built anew on each change of the account: the button is taken once the saved
    // sign-in has gone over to the engine.
    const AccountStore &account = *rig.stores().accountStore;
    ASSERT_TRUE(waitUntil([&] { return account.hostSession() && account.status() == AccountStatus::SignedIn; },
                          ProductRig::kLimitMs))
        << "the saved sign-in never went over to the engine";
    WidgetHarness::flush();
    QPointer<QWidget> signOut = rig.shown(QStringLiteral("account-sign-out"));
    ASSERT_NE(signOut, nullptr) << "the account is not signed in";
    const int scrolled = scrollToBottomEdge(body, signOut);
    ASSERT_GT(scrolled, 0) << "Sign out lies on the first screen";

    signOut = rig.shown(QStringLiteral("account-sign-out"));
    ProductRig::clickAt(signOut);
    ASSERT_TRUE(waitUntil([&] { return account.status() != AccountStatus::SignedIn; }, ProductRig::kLimitMs))
        << "the account stayed signed in";
    ASSERT_NE(rig.shown(QStringLiteral("account-sign-in")), nullptr) << "Settings never offered to sign in again";
    WidgetHarness::flush();
    EXPECT_EQ(body->verticalScrollBar()->value(), scrolled) << "signing out scrolled the panel";
}

// Seen: one click on the content filter's track sent two writes (0.6, then 0.7 half a second
// later). A click on the track puts the handle there and writes once, when the button comes up.
TEST_F(ProductDeadEnds, AClickOnASettingsTrackWritesOnce)
{
    openShell();
    openSettings();
    auto *slider = rig.shown<QSlider>(QStringLiteral("content-filter-slider"));
    ASSERT_NE(slider, nullptr);
    // The engine's value read and shown first: a read answered after the click would move the handle.
    auto *readout = rig.shown<QLabel>(QStringLiteral("content-filter-readout"));
    ASSERT_NE(readout, nullptr);
    ASSERT_TRUE(waitUntil([&] { return readout->text() == QStringLiteral("0.5"); }, ProductRig::kLimitMs))
        << "the stand-in's strength was never shown";
    const int start = slider->value();
    ProductRig::clickAt(slider, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return !rig.engine.receivedFrames("set_content_filter_strength").empty(); },
                          ProductRig::kLimitMs));
    ASSERT_TRUE(waitUntil([&] { return slider->isEnabled(); }, ProductRig::kLimitMs)) << "the save never ended";
    // Two heartbeats after the echo: a repeat would have gone out by then.
    const std::size_t beats = rig.engine.receivedFrames("get_engine_state").size();
    ASSERT_TRUE(waitUntil([&] { return rig.engine.receivedFrames("get_engine_state").size() >= beats + 2; },
                          ProductRig::kLimitMs));
    const auto writes = rig.engine.receivedFrames("set_content_filter_strength");
    ASSERT_EQ(writes.size(), 1u) << "one click wrote " << writes.size() << " times";
    const double sent = writes.front().at("strength").to_number<double>();
    EXPECT_GT(slider->value(), start) << "the handle did not move towards the click";
    EXPECT_NEAR(sent, 0.1 * slider->value(), 1e-9) << "the slider shows another value than it wrote";
    EXPECT_NEAR(sent, 1.5, 0.25) << "the handle did not go where the track was clicked";
}

TEST_F(ProductDeadEnds, AGuestWifiPasswordTheKeyringCouldNotKeepIsToldAndKeptOnceItCan)
{
    ASSERT_EQ(ProductKeyring::setLocked(true).toStdString(), "");
    auto unlock = qScopeGuard([] { EXPECT_EQ(ProductKeyring::setLocked(false).toStdString(), ""); });
    openShell();
    QWidget *password = openGuestWifi();
    ASSERT_NE(password, nullptr);
    typeInto(rig.showing(QStringLiteral("guest-wifi-ssid-field")), QStringLiteral("HomeNet"));
    typeInto(password, QStringLiteral("hunter22"));
    rig.key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("guest-wifi-password-unsaved")) != nullptr; },
                          ProductRig::kLimitMs))
        << "the locked keyring's failure was not told";

    // With the keyring open again the next Enter keeps it: the line goes, and the next launch has it.
    unlock.dismiss();
    ASSERT_EQ(ProductKeyring::setLocked(false).toStdString(), "");
    rig.key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("guest-wifi-password-unsaved")) == nullptr; },
                          ProductRig::kLimitMs));
    rig.quit();
    openShell();
    auto *again = qobject_cast<QLineEdit *>(openGuestWifi());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(waitUntil([&] { return again->text() == QStringLiteral("hunter22"); }, ProductRig::kLimitMs))
        << "the password after a restart: \"" << again->text().toStdString() << "\"";
}

// With the keyring failing, an open network (no password) still shows its code after a restart: that
// it was saved without a password is kept with its name, and the keyring is not needed to know it.
TEST_F(ProductDeadEnds, AnOpenGuestWifiShowsItsCodeAfterARestartWithTheKeyringLocked)
{
    ASSERT_EQ(ProductKeyring::setLocked(true).toStdString(), "");
    auto unlock = qScopeGuard([] { EXPECT_EQ(ProductKeyring::setLocked(false).toStdString(), ""); });
    openShell();
    ASSERT_NE(openGuestWifi(), nullptr);
    typeInto(rig.showing(QStringLiteral("guest-wifi-ssid-field")), QStringLiteral("Cafe"));
    rig.key(Qt::Key_Return);
    ASSERT_NE(rig.shown(QStringLiteral("guest-wifi-qr")), nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            return rig.preferences().getString(QStringLiteral("tavolune_guest_wifi_ssid")) == QStringLiteral("Cafe");
        },
        ProductRig::kLimitMs));

    rig.quit();
    openShell();
    ASSERT_NE(openGuestWifi(), nullptr);
    EXPECT_NE(rig.shown(QStringLiteral("guest-wifi-qr")), nullptr) << "no code for the open network after a restart";
    EXPECT_EQ(rig.showing(QStringLiteral("guest-wifi-password-unread")), nullptr);
}

TEST_F(ProductDeadEnds, HomesSavedMixesComeBackWithTheLinkAfterAReadThatFailed)
{
    // The engine drops the connection on the first read of the saved mixes; it answers the next ones.
    rig.engine.script("list_mixes", {StandinStep::drop()});
    openShell();
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-home")));
    EXPECT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("home-recent-mix-Friday")) != nullptr; },
                          ProductRig::kLimitMs))
        << "the saved mixes never came back after the link did";
    EXPECT_EQ(rig.showing(QStringLiteral("home-recent-mixes-error")), nullptr) << "the failure stays on Home";
    bool failed = false;
    for (const json::object &line : ProductRig::logLines())
        failed = failed || jsonString(line, "summary") == "list_mixes failed";
    EXPECT_TRUE(failed) << "no read of the saved mixes failed: the test shows nothing";
}

TEST_F(ProductDeadEnds, TheSupportAddressStandsWholeOnItsOwnLineAndCanBeSelected)
{
    openShell();
    QAction *help = nullptr;
    for (QAction *action : rig.window->menuBar()->findChildren<QAction *>())
        help = action->text() == QStringLiteral("Tavolune Help and Support") ? action : help;
    ASSERT_NE(help, nullptr);

    // The alert runs its own loop: what it shows is read from inside that loop, then it is closed.
    struct Seen
    {
        bool shown = false;
        QString text;
        bool selectable = false;
        bool addressOnOneLine = false;
    } seen;
    const QString address = AppDelegate::supportAddress();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        WidgetHarness::flush();
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        if (label) {
            const QFontMetrics metrics(label->font());
            seen.text = label->text();
            seen.selectable = label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
            // Two lines, the sentence and the address, and room for the address whole.
            seen.addressOnOneLine = label->contentsRect().height() < 3 * metrics.lineSpacing()
                                    && label->contentsRect().width() >= metrics.horizontalAdvance(address);
        }
        seen.shown = true;
        box->done(0);
    });
    watch.start(5);
    QMetaObject::invokeMethod(help, &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return seen.shown; }, ProductRig::kLimitMs)) << "no alert showed";
    EXPECT_TRUE(seen.text.endsWith(u'\n' + address)) << seen.text.toStdString();
    EXPECT_TRUE(seen.selectable) << "the address cannot be selected";
    EXPECT_TRUE(seen.addressOnOneLine) << "the address is broken over lines";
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
    // Settings scrolled down until Send diagnostics stands in the middle.
    rig.window->resize(1000, 620);
    openSettings();
    auto *body = rig.showing<QScrollArea>(QStringLiteral("shell-settings-body"));
    QScrollBar *bar = body->verticalScrollBar();
    auto *send = rig.shown<QPushButton>(QStringLiteral("send_diagnostics_button"));
    ASSERT_NE(send, nullptr);
    WidgetHarness::flush();
    bar->setValue(send->mapTo(body->widget(), send->rect().center()).y() - body->viewport()->height() / 2);
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0) << "the button lies on the first screen";

    ProductRig::clickAt(send);
    ASSERT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("last_diagnostic_ref")) && send->isEnabled(); },
                          ProductRig::kLimitMs))
        << "the send did not end with a reference code";
    WidgetHarness::flush();
    EXPECT_EQ(desk->uploads.size(), 1u);
    EXPECT_EQ(bar->value(), scrolled) << "the panel moved";
}

TEST_F(ProductDeadEnds, TheBackControlLeavesTheLicencePageAndTheCredits)
{
    openShell();
    openSettings();
    for (const char *key : {"settings-about-toggle", "settings-credits"})
        ProductRig::clickAt(rig.shown(QString::fromLatin1(key)));
    ASSERT_NE(rig.shown(QStringLiteral("credits-page")), nullptr);
    ProductRig::clickAt(rig.shown(QStringLiteral("credits-open-source-licences")));
    ASSERT_NE(rig.shown(QStringLiteral("oss-license-page")), nullptr);

    // Only clicks on the title bars: no side button of the mouse, no key.
    ProductRig::clickAt(rig.shown(QStringLiteral("oss-license-back")));
    EXPECT_TRUE(waitUntil([&] { return !rig.showing(QStringLiteral("oss-license-page")); }, ProductRig::kLimitMs));
    EXPECT_NE(rig.showing(QStringLiteral("credits-page")), nullptr) << "back from the licences is not the credits";
    ProductRig::clickAt(rig.showing(QStringLiteral("credits-back")));
    EXPECT_TRUE(waitUntil([&] { return !rig.showing(QStringLiteral("credits-page")); }, ProductRig::kLimitMs));
    EXPECT_NE(rig.showing(QStringLiteral("shell-settings-body")), nullptr) << "back from the credits is not Settings";
}

TEST_F(ProductDeadEnds, ANewPlaylistIsCreatedRenamedAndDeletedFromItsDialogs)
{
    // An engine with a library of its own, whose playlists follow the edits.
    standin::installLibraryAnswers(rig.engine, std::make_shared<standin::StandinLibrary>());
    openShell();
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-library")));
    const auto says = [&](const QString &text) {
        return waitUntil(
            [&] {
                const MessageBar *bar = rig.showing<MessageBar>(QStringLiteral("playlist_op_ok_snackbar"));
                return bar && bar->text() == text;
            },
            ProductRig::kLimitMs);
    };
    const auto sent = [&](const std::string &action) {
        return ProductRig::waitForFrame(rig.engine, action) ? rig.engine.receivedFrames(action).back() : json::object{};
    };

    // Create, answered with Enter in the field.
    ProductRig::clickAt(rig.shown(QStringLiteral("playlist_create_button")));
    typeInto(rig.shown(QStringLiteral("playlist_create_name_field")), QStringLiteral("Night drive"));
    rig.key(Qt::Key_Return);
    EXPECT_EQ(jsonString(sent("create_user_playlist"), "name"), "Night drive");
    EXPECT_TRUE(says(QStringLiteral("Created \"Night drive\".")));

    // Rename, answered with its button, once the rail stands again with the new playlist's count.
    ASSERT_TRUE(waitUntil([&] { return rig.stores().playlists->clipCounts().contains(QStringLiteral("Night drive")); },
                          ProductRig::kLimitMs));
    ProductRig::clickAt(rig.shown(QStringLiteral("playlist_rename_Night drive")));
    QWidget *field = rig.shown(QStringLiteral("playlist_rename_field"));
    ASSERT_NE(field, nullptr);
    ProductRig::clickAt(field);
    rig.key(Qt::Key_A, Qt::ControlModifier);
    typeText(field, QStringLiteral("Late drive"));
    ProductRig::clickAt(rig.shown(QStringLiteral("playlist_rename_confirm")));
    const json::object rename = sent("rename_user_playlist");
    EXPECT_EQ(jsonString(rename, "name"), "Night drive");
    EXPECT_EQ(jsonString(rename, "new_name"), "Late drive");
    EXPECT_TRUE(says(QStringLiteral("Renamed \"Night drive\" to \"Late drive\".")));

    // Delete, confirmed.
    ProductRig::clickAt(rig.shown(QStringLiteral("playlist_delete_Late drive")));
    ProductRig::clickAt(rig.shown(QStringLiteral("playlist_delete_confirm")));
    EXPECT_EQ(jsonString(sent("delete_user_playlist"), "name"), "Late drive");
    EXPECT_TRUE(says(QStringLiteral("Deleted \"Late drive\".")));
    EXPECT_TRUE(waitUntil([&] { return !rig.showing(QStringLiteral("library_curation_playlist_row_Late drive")); },
                          ProductRig::kLimitMs));
}

TEST(ProductReadyCard, EitherButtonOfTheFirstSongReadyCardClosesItForGood)
{
    const struct Case
    {
        const char *button;
        QString tabAfter;
    } cases[] = {
        {"first-mashup-ready-close", QStringLiteral("Home")},
        {"first-mashup-ready-open", QStringLiteral("Live Mix")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        ProductRig rig;
        const QString problem = rig.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        rig.asReturningGuest();
        rig.withNoCrashReports();
        rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
        // The fast start was chosen as the first run ended, in an earlier launch; the engine has songs done.
        rig.preferences().setBool(QStringLiteral("first_mashup_ready_notice_armed"), true);
        ASSERT_TRUE(rig.launchIntoShell());
        QWidget *card = rig.shown(QStringLiteral("first-mashup-ready-card"));
        ASSERT_NE(card, nullptr) << "the card never showed";

        ProductRig::clickAt(rig.shown(QString::fromLatin1(c.button)));
        EXPECT_TRUE(waitUntil([&] { return !card->isVisible(); }, ProductRig::kLimitMs)) << "the card stays";
        EXPECT_EQ(rig.shell()->selectedLabel(), c.tabAfter);
        EXPECT_EQ(rig.preferences().getBool(QStringLiteral("first_mashup_ready_notice_done")), true)
            << "the card would come back after a restart";
    }
}

} // namespace
