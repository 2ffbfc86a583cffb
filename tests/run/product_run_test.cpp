// The product as the run command starts it: the desktop program as `tavolune`'s main starts it over
// the stand-in engine, the account stand-in and the pack and log stand-in, each a program
// of its own on loopback, in a home of its own with a private Secret Service.
#include "client/gallery/gallery_support.h"
#include "desktop/private_secret_service.h"
#include "support/program_world.h"
#include "support/scoped_variable.h"

#include "main/boot.h"
#include "main_window.h"
#include "single_instance.h"
#include "tavolune_program.h"
#include "widgets/tavolune_app.h"
#include "standin_library.h"
#include "state/account/account_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/playhead_controller.h"
#include "support/wait.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QToolButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

namespace {

/// A stand-in program; everything it prints is kept, line by line.
class Program
{
public:
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    /// Starts it and answers its first line (empty when it printed none before it ended).
    QString start(const QString &path, const QStringList &arguments, const QProcessEnvironment &environment,
                  const QString &workingFolder)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(workingFolder);
        m_process.start(path, arguments);
        if (!m_process.waitForStarted(10000))
            return {};
        waitForLine([](const QString &) { return true; });
        return m_lines.value(0);
    }

    /// Waits for a line that `wanted` accepts and answers it (empty when none came).
    QString waitForLine(const std::function<bool(const QString &)> &wanted, int limitMs = 20000)
    {
        QString found;
        waitUntil(
            [&] {
                m_pending += m_process.readAllStandardOutput();
                for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
                    m_lines << QString::fromUtf8(m_pending.left(end));
                    m_pending.remove(0, end + 1);
                }
                for (const QString &line : std::as_const(m_lines))
                    if (found.isEmpty() && wanted(line))
                        found = line;
                return !found.isEmpty() || m_process.state() == QProcess::NotRunning;
            },
            limitMs);
        return found;
    }

private:
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

/// Every line of the client's session logs below `root`.
QStringList sessionLogLines(const QString &root)
{
    QStringList lines;
    QDirIterator files(root, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.fileName().contains(QStringLiteral("/app_log/")) && file.open(QIODevice::ReadOnly))
            lines << QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    return lines;
}

class ProductRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto missing = PrivateSecretService::missingProgram())
            GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(world.isValid());
        // This process is the program the run starts, so it lives in the world too.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "TMPDIR"})
            variables.push_back(std::make_unique<ScopedVariable>(
                name, world.environment().value(QString::fromLatin1(name)).toUtf8()));
        const QString problem = secrets.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        variables.push_back(std::make_unique<ScopedVariable>("DBUS_SESSION_BUS_ADDRESS", secrets.address.toUtf8()));
        variables.push_back(std::make_unique<ScopedVariable>("XDG_CURRENT_DESKTOP", QByteArray()));

        const QProcessEnvironment &env = world.environment();
        accountBase = accounts.start(QStringLiteral(TAVOLUNE_ACCOUNT_STANDIN_PATH), {"--port", "0"}, env, world.home());
        ASSERT_TRUE(accountBase.startsWith(QStringLiteral("http://127.0.0.1:"))) << accountBase.toStdString();
        const QString servicesBase = services.start(
            QStringLiteral(TAVOLUNE_PACK_STANDIN_PATH),
            {"--key", world.path(QStringLiteral("pack-index.pem")), "--port", "0"}, env, world.home());
        ASSERT_TRUE(servicesBase.startsWith(QStringLiteral("http://127.0.0.1:"))) << servicesBase.toStdString();
        // As the setup driver launches it: its ports, and its account against the account stand-in.
        const QStringList listening = engine
                                          .start(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH),
                                                 {"--port", "0", "--image-port", "0", "--account-base", accountBase},
                                                 env, world.home())
                                          .split(u' ');
        ASSERT_EQ(listening.value(0), QStringLiteral("listening"));

        variables.push_back(std::make_unique<ScopedVariable>(
            "TAVOLUNE_ENGINE_ADDRESS", QByteArray("127.0.0.1:") + listening.value(1).toUtf8()));
        variables.push_back(std::make_unique<ScopedVariable>("TAVOLUNE_ACCOUNT_API_BASE", accountBase.toUtf8()));
        variables.push_back(std::make_unique<ScopedVariable>("TAVOLUNE_SERVICE_API_BASE", servicesBase.toUtf8()));
        // The launch check neither opens the supervisor nor asks to move the program.
        variables.push_back(
            std::make_unique<ScopedVariable>("XCTestConfigurationFilePath", QByteArray("tavolune-tests")));
        QApplication::setApplicationName(QStringLiteral("Tavolune"));
        QApplication::setOrganizationDomain(QStringLiteral("tavolune.app"));
    }

    void TearDown() override
    {
        program.reset();
        // The keyring library's bus connection must not take the process with it when the bus goes.
        variables.clear();
    }

    /// Starts the program as `main` does (the claim of the one running copy, the app's theme, the
    /// window), its window at the size of a laptop screen.
    void startProgram()
    {
        program = std::make_unique<TavoluneProgram>();
        ASSERT_TRUE(program->start({}, SingleInstance::socketPath()));
        program->window()->resize(1440, 900);
        WidgetHarness::flush();
    }

    [[nodiscard]] MainWindow *root() const { return program->window(); }

    template<class T>
    T *waitForChild(const char *name = nullptr)
    {
        T *found = nullptr;
        waitUntil(
            [&] {
                found = root()->findChild<T *>(name ? QString::fromLatin1(name) : QString());
                return found && found->isVisible();
            },
            30000);
        return found;
    }

    void clickKey(const char *key)
    {
        QWidget *control = waitForChild<QWidget>(key);
        ASSERT_TRUE(control) << key << " not shown; keys: "
                             << WidgetHarness::keysBelow(root()).join(u' ').toStdString();
        // A control below the fold is scrolled to first, as a user would.
        for (QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(control);
                WidgetHarness::flush();
            }
        }
        (void)press(control);
    }

    /// Clicks `control` as a user does: a tip card over it is closed first. Answers whether a tip
    /// showed at the press (a showing tip takes a press off its card and anchor for itself).
    bool press(QWidget *control)
    {
        QWidget *window = root();
        const auto reachable = [&] {
            QWidget *top = window->childAt(control->mapTo(window, control->rect().center()));
            if (top == control || control->isAncestorOf(top))
                return true;
            for (auto *tip : window->findChildren<TutorialFlyoutHost *>())
                if (tip->isVisible() && tip->card() && tip->card()->dismissButton()->isVisible())
                    ui.click(tip->card()->dismissButton());
            return false;
        };
        const bool covered = !waitUntil(reachable, 10000);
        EXPECT_FALSE(covered) << control->objectName().toStdString() << " stays covered by " << [&] {
            std::string chain;
            for (QWidget *w = window->childAt(control->mapTo(window, control->rect().center())); w; w = w->parentWidget())
                chain += w->objectName().toStdString() + "/" + w->metaObject()->className() + " < ";
            return chain;
        }();
        bool tipShowed = false;
        for (auto *tip : window->findChildren<TutorialFlyoutHost *>())
            tipShowed = tipShowed || tip->isVisible();
        ui.click(control);
        return tipShowed;
    }

    ProgramWorld world;
    PrivateSecretService secrets{world.path(QString())};
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    Program accounts;
    Program services;
    Program engine;
    QString accountBase;
    std::unique_ptr<TavoluneProgram> program;
    WidgetHarness ui;
};

} // namespace

TEST_F(ProductRun, TheLibraryListsPlayRunsAtTheMixsTempoAndASignInOutlivesARestart)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // A newcomer: this computer plays the music, and no account yet.
    ASSERT_NO_FATAL_FAILURE(clickKey("arrival-role-host"));
    ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-guest"));

    // The library: the stand-in's songs, in its order.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-library"));
    auto *list = waitForChild<BrowseListView>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitUntil([&] { return list->browseModel()->rowCount() > 0; }, 30000));
    const standin::StandinLibrary library;
    EXPECT_TRUE(library.song(list->browseModel()->rowAt(0).clipId.toStdString()))
        << list->browseModel()->rowAt(0).clipId.toStdString();

    // Play on the Live Mix page.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-mix"));
    auto *play = waitForChild<DeckPlayButton>("transportButton");
    ASSERT_TRUE(play);
    auto *playhead = root()->findChild<PlayheadController *>();
    ASSERT_TRUE(playhead && playhead->downbeat());
    MixStore *mix = root()->clientView()->client().stores().mixStore;
    ASSERT_TRUE(mix);
    // The user presses Play once the mix shows and the button offers it.
    ASSERT_TRUE(waitUntil([&] { return mix->segments() && !play->off() && play->label() == QStringLiteral("Play"); },
                          30000))
        << play->label().toStdString() << (play->off() ? " (off)" : "");
    // A tip that showed took the press for itself (it goes with it): the user presses again.
    bool tipTook = press(play);
    if (tipTook && !waitUntil([&] { return play->showsPause(); }, 2000))
        tipTook = press(play);
    ASSERT_TRUE(waitUntil([&] { return play->showsPause(); }, 2000))
        << "the deck says playing within 2 s; it says " << play->label().toStdString() << "; on top: "
        << [&] {
               QWidget *top = root()->childAt(play->mapTo(root(), play->rect().center()));
               std::string chain;
               for (; top; top = top->parentWidget())
                   chain += top->objectName().toStdString() + "/" + top->metaObject()->className() + " < ";
               return chain;
           }();

    // Five seconds of playing: the deck keeps saying so while the shown playhead runs at the tempo.
    QElapsedTimer clock;
    clock.start();
    const double from = playhead->downbeat()->value();
    bool stopped = false;
    bool shotLater = false;
    render(root(), QStringLiteral("live-mix-playing-1"));
    waitUntil(
        [&] {
            stopped = stopped || !play->showsPause();
            if (!shotLater && clock.elapsed() >= 4000) {
                shotLater = true;
                render(root(), QStringLiteral("live-mix-playing-2"));
            }
            return stopped || clock.elapsed() >= 5000;
        },
        10000);
    const double minutes = static_cast<double>(clock.elapsed()) / 60000.0;
    const double advanced = playhead->downbeat()->value() - from;
    EXPECT_FALSE(stopped) << "the deck went back to paused while the mix played";
    const double bpm = mix->playback().bpm;
    EXPECT_GT(bpm, 0);
    EXPECT_NEAR(advanced / (bpm * minutes / 4), 1.0, 0.15)
        << advanced << " downbeats in " << minutes << " min at " << bpm << " bpm";

    (void)press(play);
    ASSERT_TRUE(waitUntil([&] { return !play->showsPause(); }, 5000));
    EXPECT_FALSE(mix->playback().isPlaying);

    // The log sync ships the session's log to the services address, the pack program's. It ships at
    // once when the system suspends the program, rather than at the next minute's tick.
    emit qApp->applicationStateChanged(Qt::ApplicationSuspended);
    EXPECT_FALSE(services.waitForLine([](const QString &line) {
                             return line.startsWith(QStringLiteral("log uploads arrive at http://127.0.0.1:"));
                         }).isEmpty())
        << "no log upload reached the pack program";
    emit qApp->applicationStateChanged(Qt::ApplicationActive);

    QStringList linkErrors;
    for (const QString &line : sessionLogLines(world.path(QString())))
        if (line.contains(QStringLiteral("\"level\":\"error\"")))
            linkErrors << line;
    EXPECT_TRUE(linkErrors.isEmpty()) << linkErrors.join(u'\n').toStdString();

    // Sign in with an emailed code, as a user of the run reads it off the account stand-in.
    ASSERT_NO_FATAL_FAILURE(clickKey("shell-settings-gear"));
    ASSERT_NO_FATAL_FAILURE(clickKey("account-convert"));
    const QString email = QStringLiteral("you@example.com");
    auto *emailField = waitForChild<QLineEdit>("account-gate-email-field");
    ASSERT_TRUE(emailField);
    emailField->setText(email);
    ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-send-code"));
    const QString mailed = accounts.waitForLine(
        [&](const QString &line) { return line.startsWith(QStringLiteral("sign-in code for ") + email + u':'); });
    ASSERT_FALSE(mailed.isEmpty()) << "the account stand-in printed no code";
    auto *codeField = waitForChild<QLineEdit>("account-gate-code-field");
    ASSERT_TRUE(codeField);
    codeField->setText(mailed.section(u' ', -1));
    ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-verify"));
    ASSERT_TRUE(waitForChild<QWidget>("account-sign-out")) << "signed in, the settings offer to sign out";

    // The program ends and starts again: the account is still signed in.
    program.reset();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const AppStores &again = root()->clientView()->client().stores();
    AccountStore *account = again.accountStore;
    ASSERT_TRUE(account && again.mixStore);
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(again.mixStore->segments()); }, 30000)) << "the engine's mix shows again";
    EXPECT_TRUE(waitUntil([&] { return account->status() == AccountStatus::SignedIn; }, 30000))
        << "status " << static_cast<int>(account->status());
    // A tip that showed took the press for itself: the user presses again.
    for (int presses = 0; presses < 3; ++presses) {
        auto *gear = waitForChild<QWidget>("shell-settings-gear");
        ASSERT_TRUE(gear);
        if (!press(gear) || waitUntil([&] { return ui.shows(QStringLiteral("shell-settings-panel"), root()); }))
            break;
    }
    EXPECT_TRUE(waitForChild<QWidget>("account-sign-out"))
        << WidgetHarness::keysBelow(root()).join(u' ').toStdString();
}
