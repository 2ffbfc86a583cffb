#pragma once

// The whole program as `tavolune` assembles it (its main window, which builds the client through its
// one composition root), with only the outside world standing in: the engine on loopback (two of
// them, for a switch of host), the account service, a keyring daemon on a private session bus, and
// HOME and the XDG folders in a temporary folder.

#include "client/account/account_fakes.h"
#include "client/account/await_task.h"
#include "integration/scoped_home.h"

#include "account_service_standin.h"
#include "engine_standin.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "main/root_gate.h"
#include "main_window.h"
#include "morvant_bridge.h"
#include "services/account/channel_token_vault.h"
#include "services/account/http_auth_transport.h"
#include "state/account/account_store.h"
#include "state/mix/mix_store.h"
#include "token_vault.h"
#include "support/app_log_capture.h"
#include "support/scoped_variable.h"
#include "support/wait.h"
#include "support/widgets/widget_harness.h"
#include "widgets/roll/piano_roll.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/shell/app_shell.h"
#include "widgets/tavolune_app.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The keyring of the whole test process: the keyring library keeps its first session-bus
/// connection for the life of the process, so one daemon on one private bus serves every test.
class ProductKeyring : public ::testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override;
    /// Empty when the keyring runs, else why it does not.
    [[nodiscard]] static QString problem();
    /// Locks or unlocks the keyring's default collection (locked, a write fails as without a keyring):
    /// empty on success, else what went wrong.
    [[nodiscard]] static QString setLocked(bool locked);
};

class ProductRig
{
public:
    /// Generous: a whole start-up against real sockets on a loaded machine.
    static constexpr int kLimitMs = 60000;

    ProductRig() { m_previousSink = FatalHandler::setSink({}); }
    ~ProductRig()
    {
        quit();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }
    ProductRig(const ProductRig &) = delete;
    ProductRig &operator=(const ProductRig &) = delete;

    /// Starts the outside world: empty on success, else what failed.
    QString start()
    {
        if (!home.isValid())
            return QStringLiteral("no temporary home");
        if (const QString problem = ProductKeyring::problem(); !problem.isEmpty())
            return problem;
        // A keyring without a sign-in, whatever a test before this one left.
        awaitTaskWithin(makeSystemKeychain()->remove(kRefreshTokenService, kRefreshTokenKey),
                        std::chrono::milliseconds(kLimitMs), "emptying the keyring");
        if (!accounts.listen())
            return QStringLiteral("the account stand-in could not listen");
        if (!engine.start())
            return QStringLiteral("the engine stand-in: ") + engine.errorString();
        // The supervisor is not part of this world: its control API answers nowhere.
        QTcpServer closed;
        if (!closed.listen(QHostAddress::LocalHost))
            return QStringLiteral("no free port for the supervisor");
        m_noSupervisor = closed.serverPort();
        return {};
    }

    /// A second engine on another port, for a switch of host.
    QString startOtherEngine()
    {
        return otherEngine.start() ? QString() : QStringLiteral("the second engine: ") + otherEngine.errorString();
    }

    [[nodiscard]] static QString addressOf(const EngineStandin &e)
    {
        return QStringLiteral("127.0.0.1:%1").arg(e.port());
    }

    /// The preferences file the program reads, for what a test sets before a launch.
    [[nodiscard]] Preferences &preferences()
    {
        if (!m_preferences)
            m_preferences = std::make_unique<Preferences>(
                home.filePath(QStringLiteral("config/Tavolune/com.tavolune.app.conf")));
        return *m_preferences;
    }

    /// Someone who chose before to go on without an account: the first-run choice is not asked again.
    void asReturningGuest()
    {
        preferences().setString(QStringLiteral("tavolune_account_guid"),
                                QStringLiteral("5b0c7c1e-9f55-4d1e-8a3f-2f1d9a6b7c10"));
    }

    /// An engine that lists no crash reports: its offer would otherwise lie along the top of the
    /// shell, over the deck, from whenever the list comes in.
    void withNoCrashReports()
    {
        engine.setHandler("list_crash_reports", [](const json::object &) {
            return json::object{{"reports", json::array{}}};
        });
    }

    /// Signs `email` in as an earlier run of the app did: the token in the keyring through the host's
    /// vault, the account in the preferences the launch reads.
    void signInBeforeLaunch(const QString &email)
    {
        const std::unique_ptr<Keychain> keychain = makeSystemKeychain();
        TokenVault hostVault(*keychain);
        TokenVault::registerChannel(hostVault);
        const AuthApi api(accounts.baseUrl(), httpAuthTransport(Clock::system()));
        ChannelTokenVault vault;
        FakeGoogle google;
        AccountStore earlier(
            AccountStore::Collaborators{preferences(), api, vault, google, nullptr, QStringLiteral("real")});
        const std::chrono::milliseconds limit(kLimitMs);
        awaitTaskWithin(earlier.load(), limit, "the earlier run's load");
        awaitTaskWithin(earlier.requestSignInCode(email), limit, "the code request");
        awaitTaskWithin(earlier.signInWithCode(email, accounts.lastCode(email).value()), limit, "the sign-in");
        ASSERT_EQ(earlier.status(), AccountStatus::SignedIn);
        MethodChannel(kTokenVaultChannel, ChannelEnd::Host).setMethodCallHandler({});
    }

    /// Opens the program's window as `tavolune` does, aimed at the first engine unless told another
    /// address.
    void launch(std::optional<QString> engineAddress = std::nullopt)
    {
        BootOptions options;
        options.preferences = &preferences();
        options.engineAddressOverride = engineAddress.value_or(addressOf(engine));
        options.morvantBaseUri = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_noSupervisor));
        options.account.accountApiBase = accounts.baseUrl();
        window = std::make_unique<MainWindow>(std::move(options));
        window->resize(1280, 800);
        window->show();
        window->activateWindow();
    }

    /// Opens the program's window and waits until the shell shows with the link to the engine up;
    /// false when that did not come within the limit.
    [[nodiscard]] bool launchIntoShell()
    {
        launch();
        return waitForShell()
               && waitUntil([this] { return stores().mixStore->wsStatus() == LinkStatus::Connected; }, kLimitMs);
    }

    /// Closes the program (the client's objects go with its window).
    void quit()
    {
        window.reset();
        // What the closing left queued (a sheet's answer to the task that waited on it) runs, as the
        // program's event loop runs it, while the preferences still stand.
        WidgetHarness::flush();
        m_preferences.reset();
    }

    [[nodiscard]] ClientView &view() const { return *window->clientView(); }
    [[nodiscard]] BootedClient &client() const { return view().client(); }
    [[nodiscard]] const AppStores &stores() const { return client().stores(); }
    [[nodiscard]] RootGateWidget *gate() const { return view().app() ? view().app()->rootGate() : nullptr; }
    /// The app shell once the gate shows it.
    [[nodiscard]] AppShell *shell() const { return gate() ? qobject_cast<AppShell *>(gate()->screen()) : nullptr; }

    [[nodiscard]] bool waitForShell() const
    {
        return waitUntil([this] { return shell() != nullptr && shell()->isVisible(); }, kLimitMs);
    }

    /// The visible control with the object name below the window, now; null when none shows.
    template<class T = QWidget>
    [[nodiscard]] T *showing(const QString &key) const
    {
        for (T *w : window->findChildren<T *>(key)) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }

    /// The visible control with the object name below the window, once there is one; null after the
    /// limit.
    template<class T = QWidget>
    [[nodiscard]] T *shown(const QString &key) const
    {
        T *found = nullptr;
        waitUntil([&] { return (found = showing<T>(key)) != nullptr; }, kLimitMs);
        return found;
    }

    /// The part in view of the first block of the roll whose key starts with `prefix`, large enough to
    /// press (24 × 12) and taken by `fits`; none while no such block shows.
    [[nodiscard]] static std::optional<QRectF> blockInView(const PianoRoll &roll, const QString &prefix,
                                                           const std::function<bool(const QRectF &)> &fits = {})
    {
        for (const RollNode *node : roll.columnNodes(prefix)) {
            QRectF rect;
            if (!roll.find(node->key, &rect))
                continue;
            const QRectF inside = rect.intersected(QRectF(roll.rect()));
            if (inside.width() >= 24 && inside.height() >= 12 && (!fits || fits(inside)))
                return inside;
        }
        return std::nullopt;
    }

    /// A left click where the control lies on screen, sent to its window, which finds what is under
    /// the pointer as it does for a real click; from inside a running event loop, as the program's
    /// clicks arrive. Layouts still pending are done first (a user clicks what was drawn; a geometry
    /// read before a pending layout points where the control no longer is), and the scroll areas that
    /// hold the control scroll to it, as the user would. Fails the test when something else lies on
    /// top of the control there (the click is sent all the same). `at`, in the control's coordinates,
    /// is where on it (default: its centre). A showing tutorial tip takes a press elsewhere for itself
    /// and only goes, so shown tips are closed by their ✕ first and the press follows at once, before
    /// another can show. Answers whether a tip was closed.
    static bool clickAt(QWidget *control, std::optional<QPoint> at = std::nullopt)
    {
        if (!control) {
            ADD_FAILURE() << "click on a missing control";
            return false;
        }
        bool tipShowed = false;
        runInEventLoop([control = QPointer<QWidget>(control), at, &tipShowed] {
            // Pending layouts first; then the scroll areas that hold it scroll to it, and lay out again.
            for (int pass = 0; pass < 2 && control; ++pass) {
                WidgetHarness::flush();
                for (QWidget *above = control ? control->parentWidget() : nullptr; pass == 0 && above;
                     above = above->parentWidget()) {
                    if (auto *area = qobject_cast<QScrollArea *>(above);
                        area && area->widget() && area->widget()->isAncestorOf(control))
                        area->ensureWidgetVisible(control);
                }
            }
            if (!control) {
                ADD_FAILURE() << "the control went away before the click";
                return;
            }
            QWidget *top = control->window();
            // Closing one tip may show the next.
            for (int closing = 0; closing < 8; ++closing) {
                const TutorialFlyoutHost *shownTip = nullptr;
                for (const auto *tip : top->findChildren<TutorialFlyoutHost *>())
                    if (tip->isVisible() && tip->card())
                        shownTip = tip;
                if (!shownTip)
                    break;
                tipShowed = true;
                QWidget *dismiss = shownTip->card()->dismissButton();
                QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  dismiss->mapTo(top, dismiss->rect().center()));
            }
            const QPoint point = control->mapTo(top, at.value_or(control->rect().center()));
            if (QWidget *under = top->childAt(point); under != control && !control->isAncestorOf(under)) {
                ADD_FAILURE() << "a click on '" << control->objectName().toStdString() << "' lands on "
                              << (under ? under->metaObject()->className() : "nothing") << " '"
                              << (under ? under->objectName().toStdString() : std::string()) << "'";
            }
            QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
        });
        return tipShowed;
    }

    /// A key pressed and released on the keyboard: sent to the window, which hands it to the focused
    /// control (or to the window's shortcuts), as a real key press goes.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QWidget *top = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window.get();
        runInEventLoop([top, key, modifiers] { QTest::keyClick(top->windowHandle(), key, modifiers); });
    }

    /// Presses Tab until `target` has the focus; false when it never came.
    [[nodiscard]] bool tabTo(QWidget *target) const
    {
        for (int i = 0; i < 300 && QApplication::focusWidget() != target; ++i)
            key(Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    }

    /// How many frames of `action` the first engine got.
    [[nodiscard]] std::size_t sent(const std::string &action) const { return engine.receivedFrames(action).size(); }

    /// Picks `other` as the computer to mix on, as a user does in the settings of the shell.
    [[nodiscard]] bool switchHostTo(const EngineStandin &other) const
    {
        QWidget *gear = window->findChild<QWidget *>(QStringLiteral("shell-settings-gear"));
        if (!gear)
            return false;
        QTest::mouseClick(gear, Qt::LeftButton);
        QLineEdit *field = nullptr;
        if (!waitUntil([&] {
                field = window->findChild<QLineEdit *>(QStringLiteral("server-address-field"));
                return field && field->isVisible();
            }))
            return false;
        field->setText(addressOf(other));
        QTest::keyClick(field, Qt::Key_Return);
        return true;
    }

    /// Waits until the engine got a frame of `action` on its `connection`-th connection.
    [[nodiscard]] static bool waitForFrame(const EngineStandin &e, const std::string &action,
                                           std::size_t connection = 0)
    {
        return waitUntil([&] { return indexOf(e.connectionFrames(connection), action).has_value(); }, kLimitMs);
    }

    /// Where the first frame of `action` stands among `frames`.
    [[nodiscard]] static std::optional<std::size_t> indexOf(const std::vector<json::object> &frames,
                                                            const std::string &action)
    {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (jsonString(frames[i], "action") == action)
                return i;
        }
        return std::nullopt;
    }

    [[nodiscard]] static std::vector<std::string> actionsOf(const std::vector<json::object> &frames)
    {
        std::vector<std::string> out;
        for (const json::object &frame : frames)
            out.emplace_back(jsonString(frame, "action").value_or(""));
        return out;
    }

    /// The records of the running launch's app log.
    [[nodiscard]] static std::vector<json::object> logLines() { return AppLogCapture::sessionLines(); }

    ScopedHome home;
    AccountServiceStandin accounts;
    EngineStandin engine;
    EngineStandin otherEngine;
    std::unique_ptr<MainWindow> window;

private:
    // The program's launch check under test: it neither opens the supervisor nor asks to be moved.
    ScopedVariable m_launchCheck{kLaunchCheckTestVariable, QByteArray("tavolune-tests")};
    ScopedVariable m_engineAddress{"TAVOLUNE_ENGINE_ADDRESS", std::nullopt};
    std::unique_ptr<Preferences> m_preferences;
    quint16 m_noSupervisor = 0;
    FatalHandler::Sink m_previousSink;
};

/// A test of the assembled program: the outside world runs before the test body does.
class ProductTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString problem = rig.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    }

    ProductRig rig;
};
