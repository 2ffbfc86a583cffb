/*
 * Checks the setup and invite windows through their real widgets, found by accessor or object
 * name. The setup test takes a single window through progress, several failures and back, because
 * state left over from one stage could leak into the next. The invite test copies the displayed
 * code into a framed picture and decodes it, so a link passes when it can be read back from what
 * is on screen, both for a short link and for one of about 400 characters.
 */
#include "support/qr_decoder.h"
#include "ui/invite_window_controller.h"
#include "ui/setup_window_controller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Limited to direct children, so buttons nested deeper inside the row are not counted.
QList<QPushButton *> buttons(const SetupWindowController &window)
{
    return window.buttonRow()->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
}

// Lists every button in the row without asking whether it is visible, so one left over from an
// earlier failure would be noticed.
std::vector<std::string> visibleTitles(const SetupWindowController &window)
{
    std::vector<std::string> out;
    for (QPushButton *button : buttons(window)) {
        out.push_back(button->text().toStdString());
    }
    return out;
}

/// The payloads of the QR symbols zbar finds in the image.
std::vector<std::string> decode(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_Grayscale8);
    std::vector<unsigned char> pixels;
    for (int y = 0; y < image.height(); ++y) {
        // Rows are copied one at a time because QImage pads each to a multiple of four bytes: a
        // row 261 px wide takes 264. Copying the buffer whole would shift every following row.
        const uchar *line = image.constScanLine(y);
        pixels.insert(pixels.end(), line, line + image.width());
    }
    return decodeQrSymbols(std::move(pixels), image.width(), image.height());
}

/// The image the window shows, with a white margin for the decoder.
QImage shown(QWidget *window)
{
    const auto *code = window->findChild<QLabel *>(QStringLiteral("inviteCode"));
    const QImage image = code->pixmap().toImage();
    // Adds 32 px on each side, hence 64 in all; a QR reader needs a blank border to find the
    // symbol.
    QImage framed(image.width() + 64, image.height() + 64, QImage::Format_Grayscale8);
    framed.fill(255);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            framed.setPixel(x + 32, y + 32, image.pixel(x, y));
    return framed;
}

} // namespace

TEST(SetupWindow, FailuresLeaveThreeButtonsAndTheTitleStays)
{
    SetupWindowController window;
    std::vector<std::optional<std::string>> details;
    int tries = 0;
    window.onTryAgain = [&] { ++tries; };
    window.onShowDetails = [&](std::optional<std::string> path) { details.push_back(path); };

    window.showProgress("Updating the engine…");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("Updating the engine…"));
    EXPECT_TRUE(window.buttonRow()->isHidden());
    window.setStep("Copying the engine", 0.5);
    // The bar counts in thousandths, so a fraction of 0.5 becomes 500.
    EXPECT_EQ(window.bar()->value(), 500);

    window.showFailure("<b>driver</b> said no", "/tmp/a.log");
    // A second failure in a row must replace the first one's buttons: the list below expects
    // three, not six.
    window.showFailure("Setup stopped before it finished. Try again, or check the details.", std::nullopt);
    EXPECT_EQ(visibleTitles(window), (std::vector<std::string>{"Cancel", "Show Details", "Try Again"}));
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("Setup didn't finish"));
    EXPECT_EQ(window.stepLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window.bar()->isHidden());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Setting up Tavolune"));

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The key goes to the window itself, which must pass it on to Try Again.
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_EQ(tries, 1);

    window.findChild<QPushButton *>(QStringLiteral("setupShowDetails"))->click();
    window.showFailure("again", "/tmp/b.log");
    window.findChild<QPushButton *>(QStringLiteral("setupShowDetails"))->click();
    // Show Details hands over the latest failure's path. The first click gives none, although an
    // earlier failure had named /tmp/a.log.
    EXPECT_EQ(details, (std::vector<std::optional<std::string>>{std::nullopt, "/tmp/b.log"}));

    // A visible window does not move when progress comes back.
    window.move(window.pos() + QPoint(37, 23));
    // The position is read back after the move, so the comparison does not depend on the window
    // landing exactly where it was asked to go.
    const QPoint placed = window.pos();
    window.showProgress("Setting up Tavolune");
    EXPECT_EQ(window.pos(), placed);
    EXPECT_EQ(window.stepLabel()->text(), QStringLiteral("again")); // until the next step arrives

    window.showFailure("third", std::nullopt);
    window.findChild<QPushButton *>(QStringLiteral("setupCancel"))->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Setting up Tavolune"));
}

TEST(InviteWindow, TheCodeReadsBackAndASecondInviteReplacesTheFirst)
{
    InviteWindowController invite;
    const std::string shortLink = "https://tavolune.app/join#h=192.168.1.20&p=6789&s=abc";
    std::string longLink = "https://tavolune.app/join#h=192.168.1.20&p=6789&s=";
    // The start is 50 characters long, so 59 rounds of six bring the link to 404. That forces a
    // much denser symbol than the short one.
    while (longLink.size() < 400)
        longLink += "Zq3x-7";

    invite.show(shortLink, "192.168.1.20:6789");
    // QPointer turns null when the window is destroyed, which is how the replacement is detected
    // below.
    QPointer<QWidget> first = invite.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(decode(shown(first)), std::vector<std::string>{shortLink});
    const auto *address = first->findChild<QLabel *>(QStringLiteral("inviteAddress"));
    EXPECT_EQ(address->text(), QStringLiteral("192.168.1.20:6789"));
    EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);

    invite.show(longLink, "192.168.1.20:6789");
    // No event loop is running here, so a window handed to deleteLater would stay alive until its
    // deletion event is delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    ASSERT_TRUE(invite.window());
    EXPECT_TRUE(invite.window()->isVisible());
    const QImage image = shown(invite.window());
    // The dense symbol has to be fitted into 260 px and must still decode at that size.
    EXPECT_LE(invite.window()->findChild<QLabel *>(QStringLiteral("inviteCode"))->pixmap().width(), 260);
    EXPECT_EQ(decode(image), std::vector<std::string>{longLink});
    int windows = 0;
    // Counts visible windows by object name across the application, so an older invite still on
    // screen would make it 2.
    for (QWidget *widget : QApplication::topLevelWidgets())
        windows += widget->objectName() == QStringLiteral("inviteWindow") && widget->isVisible();
    EXPECT_EQ(windows, 1);

    // Every module is 8 px before fitting.
    const auto raw = InviteWindowController::qrImage(shortLink, 8);
    ASSERT_TRUE(raw);
    // A symbol is a whole number of modules wide, so at 8 px each the width divides evenly; a
    // remainder would mean the picture had been rescaled.
    EXPECT_EQ(raw->width() % 8, 0);
}
