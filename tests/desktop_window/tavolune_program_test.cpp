// The desktop program as `main` assembles it, in this process: its window closed, and a second
// start handing over to it.
#include "main_window.h"
#include "tavolune_program.h"

#include "support/program_world.h"
#include "support/widgets/text_contrast.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>

#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

/// This process living in a world of its own while it lasts (the program reads its environment).
class WorldOfThisProcess
{
public:
    // Saves and replaces the variables one by one, so it has to be built before the
    // TavoluneProgram that reads them, and declared first so that it also outlives it.
    WorldOfThisProcess()
    {
        QProcessEnvironment env = m_world.environment();
        env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("tavolune-tests"));
        // The engine address is a loopback port picked for this run, not a fixed one that
        // something else on this machine may be using.
        env.insert(QStringLiteral("TAVOLUNE_ENGINE_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(freePort()));
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "TMPDIR", "XCTestConfigurationFilePath", "TAVOLUNE_ENGINE_ADDRESS",
                                 "DBUS_SESSION_BUS_ADDRESS"}) {
            // The old value is saved before it is overwritten. An unset variable is kept as
            // nullopt, since qgetenv alone gives the same empty array for unset and for empty.
            m_saved.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
            const QString value = env.value(QString::fromLatin1(name));
            // A name the world does not define is unset, so this machine's own value cannot reach
            // the program.
            if (env.contains(QString::fromLatin1(name)))
                qputenv(name, value.toUtf8());
            else
                qunsetenv(name);
        }
        useSettingsOf(m_world);
    }
    // The body runs before m_world is destroyed, so the old values are back before the world they
    // pointed into goes away.
    ~WorldOfThisProcess()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    // A copy would write the saved values back a second time, at whatever moment it happened to be
    // destroyed.
    WorldOfThisProcess(const WorldOfThisProcess &) = delete;
    WorldOfThisProcess &operator=(const WorldOfThisProcess &) = delete;

    // Both starts of a test are given this same path, which is how the second one meets the first.
    [[nodiscard]] QString socket() const { return m_world.path(QStringLiteral("runtime/tavolune-instance")); }

private:
    ProgramWorld m_world;
    // The names are string literals, so the bare pointers stay valid for as long as the entries
    // do.
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

TEST(TavoluneWindow, ClosingItLeavesTheProgramRunningAndASecondStartShowsItAgain)
{
    const WorldOfThisProcess world;
    TavoluneProgram program;
    ASSERT_TRUE(program.start({}, world.socket()));
    MainWindow *window = program.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());

    // QWidget::close() returns false when the close event is ignored, which is what keeps the
    // program alive here.
    EXPECT_FALSE(window->close()) << "the close is refused: the window only hides";
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    // A second start hands over (a plain reopen) and ends; the running copy shows its window again.
    TavoluneProgram second;
    // A start that hands over returns false with exit code 0 and builds no window, so false alone
    // does not mean failure.
    EXPECT_FALSE(second.start({}, world.socket()));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.window(), nullptr);
    // The request is handled by the first copy in this same process, so the test has to wait for
    // it instead of checking at once.
    EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));
}

TEST(TavoluneWindow, ANewUsersFirstScreensReadOnTheDefaultPlatformPalette)
{
    const WorldOfThisProcess world;
    TavoluneProgram program;
    ASSERT_TRUE(program.start({}, world.socket()));
    MainWindow *window = program.window();
    ASSERT_NE(window, nullptr);
    // Looks the widget up again on each call, because the screen may not be built yet; a missing
    // widget counts as not shown.
    const auto shown = [window](const char *key) {
        auto *w = window->findChild<QWidget *>(QString::fromLatin1(key));
        return w && w->isVisible();
    };
    // Renders the window as it is now and adds one failure for each faint text, so a single run
    // lists them all instead of stopping at the first.
    const auto expectReadable = [window](const char *screen) {
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (const FaintText &f : faintTexts(window, image, QString::fromLatin1(screen)))
            ADD_FAILURE() << "text hard to read: " << describe(f);
    };
    // The role chooser, then the account gate of "Set up this computer to mix".
    ASSERT_TRUE(waitUntil([&] { return shown("arrival-title"); }));
    expectReadable("arrival-chooser");
    auto *host = window->findChild<QAbstractButton *>(QStringLiteral("arrival-role-host"));
    ASSERT_NE(host, nullptr);
    host->click();
    ASSERT_TRUE(waitUntil([&] { return shown("account-gate"); }));
    expectReadable("account-gate");
}
