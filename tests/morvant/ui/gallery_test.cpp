/*
 * Builds each window with sample content, grabs it into a pixmap, saves it and then tests the
 * saved picture. renderEveryWindow drives the controllers and hands each widget to render, which
 * does the checking. The suffix keeps the light and dark passes from overwriting each other's
 * files. The dark pass changes the application palette before a window is built and puts the old
 * one back at the end.
 */
#include "ui/invite_window_controller.h"
#include "ui/message_panel.h"
#include "ui/setup_window_controller.h"
#include "ui/status_item_controller.h"

#include "support/widgets/text_contrast.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

// Renders every window and panel state of the supervisor to PNG files under the build folder
// (morvant-gallery/), for a person to look at; the test checks that each was written, is not blank
// and that every text on it reads at 4.5:1 at least, under a light and a dark desktop palette.
namespace {

// mkpath also succeeds when the folder already exists, so this can run for every picture. The path
// is next to the test binary, which requires an application object to exist.
QString galleryFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/morvant-gallery");
    QDir().mkpath(folder);
    return folder;
}

// A failed ASSERT leaves this function but not its caller, so one bad picture does not keep the
// remaining windows from being rendered.
void render(QWidget *widget, const std::string &name)
{
    widget->adjustSize();
    const QPixmap pixmap = widget->grab();
    const QString path = galleryFolder() + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    ASSERT_TRUE(pixmap.save(path)) << name;
    // The picture is read back from disk, so the checks below cover the file a person will open
    // and not just the pixmap in memory.
    const QImage image(path);
    ASSERT_FALSE(image.isNull()) << name;
    const QRgb first = image.pixel(0, 0);
    // One pixel that differs from the top left corner is enough, and both loops stop at it.
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; ++y)
        for (int x = 0; x < image.width() && !varied; ++x)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name << " is blank";
    // Each hard-to-read text becomes its own failure, so one run lists them all.
    for (const FaintText &f : faintTexts(widget, image.convertToFormat(QImage::Format_RGB32),
                                         QString::fromStdString(name)))
        ADD_FAILURE() << "text hard to read: " << describe(f);
}

/// A desktop in dark mode: light text on dark grounds in every role the windows read.
QPalette darkDesktop()
{
    QPalette p;
    // All three groups are set, so that inactive windows and disabled entries do not keep light
    // colours. Disabled text is a dimmer grey, A8 against F0, on the same grounds.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = group == QPalette::Disabled ? QColor(0xA8, 0xA8, 0xA8) : QColor(0xF0, 0xF0, 0xF0);
        p.setColor(group, QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(0x3C, 0x3C, 0x3C));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor(0x3D, 0x6F, 0xB6));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
        p.setColor(group, QPalette::Mid, QColor(0x30, 0x30, 0x30));
        p.setColor(group, QPalette::Dark, QColor(0x20, 0x20, 0x20));
    }
    return p;
}

void renderEveryWindow(const std::string &suffix)
{
    SetupWindowController setup;
    setup.showProgress("Setting up Tavolune");
    setup.setStep("Downloading the engine's libraries", 0.42);
    render(&setup, "setup_progress" + suffix);
    // The same window goes from progress to failure, so this picture also shows whether parts of
    // the progress view were left behind.
    setup.showFailure("The driver stopped: disk full", "/tmp/morvant-driver.log");
    render(&setup, "setup_failure" + suffix);

    // A note is shown only along with a checkbox, so this panel passes both to get the fullest
    // layout, and the next one passes neither.
    auto *uninstall = new MessagePanel(
        "Remove Tavolune and its engine?", "Your music files stay where they are.", "Also remove library data",
        "This removes song analyses and library records, but not your music files, playlists, saved mixes, "
        "recordings, setlists, the changes you made to songs or artwork. It can't be undone.",
        {{"Cancel", false, nullptr}, {"Uninstall", true, nullptr}});
    uninstall->present();
    render(uninstall, "panel_uninstall" + suffix);
    uninstall->close();
    auto *leftovers = new MessagePanel("Some items were left",
                                       "Tavolune is removed, except for the items listed below.\n\n"
                                       "~/.local/share/com.tavolune.app\n/home/ana/Music/Tavolune/odd.db",
                                       std::nullopt, std::nullopt, {{"Quit", true, nullptr}});
    leftovers->present();
    render(leftovers, "panel_leftovers" + suffix);
    leftovers->close();

    InviteWindowController invite;
    invite.show("https://tavolune.app/join#h=192.168.1.20&p=6789&s=abc", "192.168.1.20:6789");
    render(invite.window(), "invite" + suffix);

    // Declared before the item, whose callback holds it by reference, so it is destroyed after the
    // item.
    MenuContext context;
    context.state.phase = Phase::Running;
    context.state.healthy = true;
    context.port = 6789;
    context.engineVersion = "1.0.0";
    context.guestAddress = "192.168.1.20";
    context.loginStatus = LoginItemStatus::Enabled;
    context.openAtLogin = true;
    context.hasOuterApp = true;
    // Without an icon the item offers its fallback window, which is what gets rendered next to the
    // menu.
    StatusItemController item(
        std::nullopt, [&] { return context; }, [](MenuKind) {});
    render(item.fallbackWindow(), "status_item_fallback" + suffix);
    render(item.menu(), "status_menu" + suffix);
}

} // namespace

TEST(Gallery, EveryWindowAndPanel)
{
    renderEveryWindow("");
}

TEST(Gallery, EveryWindowAndPanelOnADarkDesktop)
{
    // This is a copy, so it still holds the old colours after setPalette. Restoring them keeps
    // later tests in the same process from running dark.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(darkDesktop());
    renderEveryWindow("-dark");
    QApplication::setPalette(before);
}
