/*
 * Checks the tray item, its menu and the loading of its icons. The fixture owns a MenuContext that
 * the controller reads through a callback, so a test edits the context and then calls refresh, or
 * emits a menu signal, to bring the change in. Chosen entries and open or close reports land in
 * the fixture's vectors. The icon tests write small pictures to a temporary folder and follow each
 * fault to its error text, and in the last test on to the log and the text shown in place of the
 * icon.
 */
#include "core/files/helper_log.h"
#include "ui/status_item_controller.h"
#include "ui/widget_helper_ui.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Cuts the data path at its last "/tests/data" to get the source root: "/src/tests/data" becomes
// "/src" and then "/src/app/desktop/morvant/resources".
std::string iconFolder()
{
    std::string source = TAVOLUNE_TEST_DATA_DIR;
    return source.substr(0, source.rfind("/tests/data")) + "/app/desktop/morvant/resources";
}

MenuBarIcon icons()
{
    // A failed load is recorded as a test failure with its reason, and an empty icon is returned
    // so the caller can still run.
    auto icon = MenuBarIcon::load(iconFolder());
    EXPECT_TRUE(icon) << (icon ? "" : icon.error().text());
    return icon ? std::move(icon).value() : MenuBarIcon{};
}

// Separators are kept as "-" so that a title's index equals its action's index; the positions 6
// and 13 used below depend on this.
std::vector<std::string> titles(const QMenu &menu)
{
    std::vector<std::string> out;
    for (const QAction *action : menu.actions())
        out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return out;
}

// The file name's extension picks the format, and an existing file is replaced, which lets a test
// spoil a good icon later.
void writeImage(const QString &path, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    ASSERT_TRUE(image.save(path));
}

} // namespace

class StatusItem : public ::testing::Test
{
protected:
    std::unique_ptr<StatusItemController> make(std::optional<MenuBarIcon> icon)
    {
        // The context callback reads the fixture's member at the time of the call, so later edits
        // are seen without building a new item.
        auto item = std::make_unique<StatusItemController>(
            std::move(icon), [this] { return context; }, [this](MenuKind kind) { performed.push_back(kind); });
        // The handler keeps the raw pointer because the unique_ptr is moved out to the caller,
        // while the controller itself stays where it is.
        item->onMenuOpenChanged = [this, raw = item.get()](bool open) {
            opened.push_back(open);
            titlesAtCallback = titles(*raw->menu());
        };
        return item;
    }
    MenuContext context;
    std::vector<MenuKind> performed;
    std::vector<bool> opened;
    // A snapshot taken inside the callback; looking at the menu afterwards could not prove that it
    // was rebuilt before the callback ran.
    std::vector<std::string> titlesAtCallback;
};

TEST_F(StatusItem, TheStoppedIconOnlyWhileTheEngineIsDown)
{
    auto item = make(icons());
    for (const Phase phase : kAllPhases) {
        SCOPED_TRACE(std::string(phaseName(phase)));
        context.state.phase = phase;
        item->refresh();
        // Failed counts as down, but Checking, SettingUp and Uninstalling keep the normal icon
        // although no engine need be running.
        EXPECT_EQ(item->showsStoppedIcon(),
                  phase == Phase::Stopping || phase == Phase::Stopped || phase == Phase::Failed);
        EXPECT_EQ(item->toolTip().toStdString(), MenuModel::statusText(context));
    }
}

TEST_F(StatusItem, WithoutATrayTheButtonShowsTheStatusLine)
{
    context.state.phase = Phase::Stopped;
    auto item = make(std::nullopt);
    ASSERT_NE(item->fallbackButton(), nullptr);
    EXPECT_EQ(item->fallbackButton()->text(), QStringLiteral("Tavolune is stopped"));
    EXPECT_EQ(item->toolTip(), QStringLiteral("Tavolune is stopped"));
    EXPECT_EQ(item->fallbackButton()->menu(), item->menu());

    // With the engine running and healthy, the host's own text takes the place of the built-in
    // status line on both the button and the tooltip.
    HostStatusReply reply;
    reply.statusText = "Mixing & more";
    context.state.phase = Phase::Running;
    context.state.healthy = true;
    context.hostStatus = reply;
    item->refresh();
    EXPECT_EQ(item->fallbackButton()->text(), QStringLiteral("Mixing & more"));
    EXPECT_EQ(item->toolTip(), QStringLiteral("Mixing & more"));
}

TEST_F(StatusItem, OpeningRebuildsThenTellsAndClosingTells)
{
    context.state.phase = Phase::Stopped;
    auto item = make(std::nullopt);
    // The menu is already filled when the item is made, before it is first opened.
    EXPECT_EQ(titles(*item->menu()).size(), 14u);
    EXPECT_EQ(titles(*item->menu())[6], "Start Engine");

    context.state.phase = Phase::Running;
    // Emitting the signal runs the same handlers as opening the menu, without putting a popup on
    // the screen.
    emit item->menu()->aboutToShow();
    EXPECT_TRUE(item->menuOpen());
    EXPECT_EQ(opened, std::vector<bool>{true});
    ASSERT_EQ(titlesAtCallback.size(), 14u);
    EXPECT_EQ(titlesAtCallback[6], "Stop Engine"); // rebuilt before the callback
    // Opening leaves the look as it was.
    EXPECT_EQ(item->fallbackButton()->text(), QStringLiteral("Tavolune is stopped"));

    // A refresh while open rebuilds the open menu.
    context.state.phase = Phase::Failed;
    item->refresh();
    EXPECT_EQ(titles(*item->menu())[0], "Tavolune couldn't start");
    EXPECT_EQ(titles(*item->menu())[6], "Start Engine");

    emit item->menu()->aboutToHide();
    EXPECT_FALSE(item->menuOpen());
    EXPECT_EQ(opened, (std::vector<bool>{true, false}));
}

TEST_F(StatusItem, AChosenEntryPerformsItsKind)
{
    context.state.phase = Phase::Stopped;
    context.loginStatus = LoginItemStatus::Enabled;
    context.openAtLogin = true;
    auto item = make(std::nullopt);
    const auto actions = item->menu()->actions();
    ASSERT_EQ(actions.size(), 14);
    EXPECT_TRUE(actions[7]->isChecked());
    // Entry 0 is the status line, there to be read and not chosen.
    EXPECT_FALSE(actions[0]->isEnabled());
    actions[6]->trigger();
    actions[13]->trigger();
    actions[0]->setData(QStringLiteral("Quit")); // not a raw value: ignored
    // A disabled action ignores trigger, so without this the bad data would never reach the
    // handler and the check would prove nothing.
    actions[0]->setEnabled(true);
    actions[0]->trigger();
    EXPECT_EQ(performed, (std::vector<MenuKind>{MenuKind::StartEngine, MenuKind::Quit}));
    EXPECT_EQ(actions[13]->objectName(), QStringLiteral("menu_quit"));
}

TEST(MenuBarIconFiles, EachFaultNamesItsFile)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // Loads afresh on each call, so the same question can be asked after every change to the
    // folder.
    const auto error = [&] {
        auto icon = MenuBarIcon::image("MenuBarIconTemplate", folder);
        return icon ? std::string("loaded") : icon.error().text();
    };
    // Neither file: the scale-1 file is reported first.
    writeImage(dir.filePath(QStringLiteral("MenuBarIconTemplate@2x.png")), 36);
    EXPECT_EQ(error(), "menu bar icon missing: " + folder + "/MenuBarIconTemplate.png");
    writeImage(dir.filePath(QStringLiteral("MenuBarIconTemplate.png")), 18);
    EXPECT_EQ(error(), "loaded");
    // The expected sizes are 18 px for the plain file and 36 px for @2x, so 35 is one pixel short.
    writeImage(dir.filePath(QStringLiteral("MenuBarIconTemplate@2x.png")), 35);
    EXPECT_EQ(error(), "menu bar icon " + folder + "/MenuBarIconTemplate@2x.png is 35x35 px");
    QFile junk(dir.filePath(QStringLiteral("MenuBarIconTemplate.png")));
    // The @2x file is still 35 px here, yet the error below names the plain file, which shows that
    // it is checked first.
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write("not a picture");
    junk.close();
    EXPECT_EQ(error(), "menu bar icon unreadable: " + folder + "/MenuBarIconTemplate.png");
}

TEST(MenuBarIconFiles, AWrongSizeIsLoggedAndTheItemShowsText)
{
    QTemporaryDir dir;
    for (const char *base : {"MenuBarIconTemplate", "MenuBarIconStoppedTemplate"}) {
        writeImage(dir.filePath(QString::fromLatin1(base) + QStringLiteral(".png")), 18);
        writeImage(dir.filePath(QString::fromLatin1(base) + QStringLiteral("@2x.png")), 36);
    }
    // One bad file among the four is enough to give up the icon and show text.
    writeImage(dir.filePath(QStringLiteral("MenuBarIconStoppedTemplate@2x.png")), 35);
    const std::string logPath = dir.filePath(QStringLiteral("morvant.log")).toStdString();
    HelperLog log(logPath, false);
    WidgetHelperUi ui(dir.path().toStdString(), log);
    MenuContext context;
    context.state.phase = Phase::Failed;
    ui.showStatusItem([context] { return context; }, [](MenuKind) {}, [](bool) {});
    ASSERT_NE(ui.statusItem(), nullptr);
    ASSERT_NE(ui.statusItem()->fallbackButton(), nullptr);
    EXPECT_EQ(ui.statusItem()->fallbackButton()->text(), QStringLiteral("Tavolune couldn't start"));
    QFile file(QString::fromStdString(logPath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searches for a part of the log, so whatever else a line or the file holds does not matter.
    // The log object is still alive here, so the entry has to reach the file without waiting for
    // its destruction.
    EXPECT_NE(file.readAll().toStdString().find("ERROR menu bar icon " + dir.path().toStdString()
                                                + "/MenuBarIconStoppedTemplate@2x.png is 35x35 px; the menu bar "
                                                  "item shows its status as text"),
              std::string::npos);
}
