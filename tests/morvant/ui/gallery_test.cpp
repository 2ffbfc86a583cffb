#include "ui/invite_window_controller.h"
#include "ui/message_panel.h"
#include "ui/setup_window_controller.h"
#include "ui/status_item_controller.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include <gtest/gtest.h>

// Renders every window and panel state of the supervisor to PNG files under the build folder
// (morvant-gallery/), for a person to look at; the test checks only that each was written and is
// not blank.
namespace {

QString galleryFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/morvant-gallery");
    QDir().mkpath(folder);
    return folder;
}

void render(QWidget *widget, const char *name)
{
    widget->adjustSize();
    const QPixmap pixmap = widget->grab();
    const QString path = galleryFolder() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    ASSERT_TRUE(pixmap.save(path)) << name;
    const QImage image(path);
    ASSERT_FALSE(image.isNull()) << name;
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; ++y)
        for (int x = 0; x < image.width() && !varied; ++x)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name << " is blank";
}

} // namespace

TEST(Gallery, EveryWindowAndPanel)
{
    SetupWindowController setup;
    setup.showProgress("Setting up Tavolune");
    setup.setStep("Downloading the engine's libraries", 0.42);
    render(&setup, "setup_progress");
    setup.showFailure("The driver stopped: disk full", "/tmp/morvant-driver.log");
    render(&setup, "setup_failure");

    auto *uninstall = new MessagePanel(
        "Remove Tavolune and its engine?", "Your music files stay where they are.", "Also remove library data",
        "This removes song analyses and library records, but not your music files, playlists, saved mixes, "
        "recordings, setlists, the changes you made to songs or artwork. It can't be undone.",
        {{"Cancel", false, nullptr}, {"Uninstall", true, nullptr}});
    uninstall->present();
    render(uninstall, "panel_uninstall");
    uninstall->close();
    auto *leftovers = new MessagePanel("Some items were left",
                                       "Tavolune is removed, except for the items listed below.\n\n"
                                       "~/.local/share/com.tavolune.app\n/home/ana/Music/Tavolune/odd.db",
                                       std::nullopt, std::nullopt, {{"Quit", true, nullptr}});
    leftovers->present();
    render(leftovers, "panel_leftovers");
    leftovers->close();

    InviteWindowController invite;
    invite.show("https://tavolune.app/join#h=192.168.1.20&p=6789&s=abc", "192.168.1.20:6789");
    render(invite.window(), "invite");

    MenuContext context;
    context.state.phase = Phase::Running;
    context.state.healthy = true;
    context.port = 6789;
    context.engineVersion = "1.0.0";
    context.guestAddress = "192.168.1.20";
    context.loginStatus = LoginItemStatus::Enabled;
    context.openAtLogin = true;
    context.hasOuterApp = true;
    StatusItemController item(
        std::nullopt, [&] { return context; }, [](MenuKind) {});
    render(item.fallbackWindow(), "status_item_fallback");
    render(item.menu(), "status_menu");
}
