#pragma once

// The product as the run command starts it: the desktop program as `tavolune`'s main starts it over
// the stand-in engine, the account stand-in and the pack and log stand-in, each a program of its own
// on loopback, in a home of its own with a private Secret Service.
#include "client/gallery/gallery_support.h"
#include "kit/application_settings.h"
#include "kit/detached_tasks.h"
#include "desktop/private_secret_service.h"
#include "support/program_world.h"
#include "support/scoped_variable.h"

#include "main_window.h"
#include "single_instance.h"
#include "tavolune_program.h"
#include "widgets/tavolune_app.h"
#include "support/wait.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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
inline QStringList sessionLogLines(const QString &root)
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

class RunFixture : public ::testing::Test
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
            variables.push_back(
                std::make_unique<ScopedVariable>(name, world.environment().value(QString::fromLatin1(name)).toUtf8()));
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
        ASSERT_NO_FATAL_FAILURE(startEngine(QStringLiteral("0"), QStringLiteral("0")));

        variables.push_back(std::make_unique<ScopedVariable>("TAVOLUNE_ENGINE_ADDRESS",
                                                             QByteArray("127.0.0.1:") + enginePort.toUtf8()));
        variables.push_back(std::make_unique<ScopedVariable>("TAVOLUNE_ACCOUNT_API_BASE", accountBase.toUtf8()));
        variables.push_back(std::make_unique<ScopedVariable>("TAVOLUNE_SERVICE_API_BASE", servicesBase.toUtf8()));
        // The launch check neither opens the supervisor nor asks to move the program.
        variables.push_back(
            std::make_unique<ScopedVariable>("XCTestConfigurationFilePath", QByteArray("tavolune-tests")));
        QApplication::setApplicationName(QStringLiteral("Tavolune"));
        QApplication::setOrganizationDomain(QStringLiteral("tavolune.app"));
        useSettingsOf(world);
        const QString settings = applicationSettings()->fileName();
        ASSERT_TRUE(settings.startsWith(world.home() + u'/')) << "the program's preferences live in "
                                                              << settings.toStdString() << ", outside this world";
    }

    /// Starts the engine stand-in as the setup driver launches it: its ports, its account against the
    /// account stand-in, and `engineExtra`. A running one is stopped first.
    void startEngine(const QString &port, const QString &imagePort)
    {
        engine.reset();
        engine = std::make_unique<Program>();
        const QStringList listening = engine
                                          ->start(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH),
                                                  QStringList{"--port", port, "--image-port", imagePort,
                                                              "--account-base", accountBase}
                                                      + engineExtra,
                                                  world.environment(), world.home())
                                          .split(u' ');
        ASSERT_EQ(listening.value(0), QStringLiteral("listening"));
        enginePort = listening.value(1);
        engineImagePort = listening.value(2);
    }

    void TearDown() override
    {
        program.reset();
        // Whatever the program started ends once it is gone; the test process must not end with
        // any of it still suspended.
        EXPECT_TRUE(waitUntil([] { return runningDetachedTasks() == 0; }, 60000))
            << runningDetachedTasks() << " tasks the program started still wait after it went";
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
        ASSERT_TRUE(control) << key
                             << " not shown; keys: " << WidgetHarness::keysBelow(root()).join(u' ').toStdString();
        (void)press(control);
    }

    /// Scrolls every scroll area around `control` to bring it into view, as a user would. A press
    /// does it at each look while it waits: a sheet still being laid out moves the control after a
    /// first scroll.
    static void scrollIntoView(QWidget *control)
    {
        for (QWidget *up = control->parentWidget(); up; up = up->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(up))
                scroll->ensureWidgetVisible(control);
    }

    /// Clicks `control` as a user does, once the program is ready for the press: scrolled into view,
    /// and with no tip shown, as a tip that shows anywhere takes a press elsewhere for itself (it only
    /// goes away), so every shown tip is closed first and the press follows in the same turn, before
    /// another can show. Answers whether a tip had to be closed.
    bool press(QWidget *control)
    {
        QWidget *window = root();
        bool tipShowed = false;
        const auto ready = [&] {
            bool tipShown = false;
            for (auto *tip : window->findChildren<TutorialFlyoutHost *>()) {
                if (!tip->isVisible())
                    continue;
                tipShown = tipShowed = true;
                if (tip->card() && tip->card()->dismissButton()->isVisible())
                    ui.click(tip->card()->dismissButton());
            }
            if (tipShown)
                return false;
            scrollIntoView(control);
            QWidget *top = window->childAt(control->mapTo(window, control->rect().center()));
            return top == control || control->isAncestorOf(top);
        };
        const bool covered = !waitUntil(ready, 30000);
        EXPECT_FALSE(covered) << control->objectName().toStdString() << " stays covered by " << [&] {
            std::string chain;
            for (QWidget *w = window->childAt(control->mapTo(window, control->rect().center())); w;
                 w = w->parentWidget())
                chain += w->objectName().toStdString() + "/" + w->metaObject()->className() + " < ";
            return chain;
        }();
        ui.click(control);
        return tipShowed;
    }

    /// Signs in from the settings with an emailed code, as a user of the run reads it off the
    /// account stand-in.
    void signInWithEmailCode(const QString &email)
    {
        ASSERT_NO_FATAL_FAILURE(clickKey("shell-settings-gear"));
        ASSERT_NO_FATAL_FAILURE(clickKey("account-convert"));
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
    }

    ProgramWorld world;
    PrivateSecretService secrets{world.path(QString())};
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    Program accounts;
    Program services;
    std::unique_ptr<Program> engine;
    /// Arguments the engine stand-in takes besides its ports and account service.
    QStringList engineExtra;
    QString enginePort;
    QString engineImagePort;
    QString accountBase;
    std::unique_ptr<TavoluneProgram> program;
    WidgetHarness ui;
};
