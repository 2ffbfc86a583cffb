// The first run end to end: the real start-up, root gate and wizard in-process and offscreen,
// against the stand-in engine on loopback, with fresh home and XDG folders.

#include "client/boot/standin_boot_options.h"
#include "engine_standin.h"

#include "kit/fatal_handler.h"
#include "kit/folder_picker.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "main/connection_settings.h"
#include "support/wait.h"
#include "widgets/kit/overlay_layer.h"
#include "state/library/scan_library_store.h"
#include "widgets/onboarding/onboarding_container.h"
#include "widgets/onboarding/onboarding_wizard.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/shell/app_shell.h"
#include "widgets/tavolune_app.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// Answers every pick with one folder.
class OneFolderPicker : public FolderPicker
{
public:
    explicit OneFolderPicker(QString folder)
        : m_folder(std::move(folder))
    {}
    // Nothing is awaited, so the pick is answered without a dialog. The argument is ignored.
    QCoro::Task<FolderPickOutcome> pickFolder(QString) override
    {
        co_return FolderPickOutcome{FolderPickOutcome::Kind::Folder, m_folder, std::nullopt, std::nullopt};
    }

private:
    QString m_folder;
};

/// Points HOME and the XDG folders at fresh directories while it lives.
class FreshHome
{
public:
    FreshHome()
    {
        for (const char *name : kNames) {
            // The old value is kept before it is overwritten. An unset variable is stored as
            // nullopt, distinct from one set to an empty value, so that the destructor can put
            // back either state.
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            // Each variable gets its own path below the temporary root, such as <root>/HOME. Only
            // the path is set here; no directory is created.
            qputenv(name, m_root.filePath(QString::fromLatin1(name)).toUtf8());
        }
    }
    ~FreshHome()
    {
        // Runs before the members are destroyed, so the variables stop pointing at the temporary
        // root before it is removed.
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    // The engine address is in the list so that it is restored as well; the path it first receives
    // is replaced in SetUp by the loopback address.
    static constexpr const char *kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                             kEngineAddressVariable};
    QTemporaryDir m_root;
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

class FirstRunLoopbackTest : public ::testing::Test
{
protected:
    // An empty sink is installed for the length of the test, and the one it replaces is kept for
    // the destructor.
    FirstRunLoopbackTest() { m_previousSink = FatalHandler::setSink({}); }
    void SetUp() override
    {
        // Both knobs are set before the start, so they hold from the client's first request on.
        // Step mode keeps the scan pushes back until the test releases them.
        engine.setKnob("needs_library_onboarding", true);
        engine.setKnob("scan_step_mode", true);
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // The port is read after a successful start, and the variable has to be set before
        // startClient() collects its options.
        qputenv(kEngineAddressVariable, QStringLiteral("127.0.0.1:%1").arg(engine.port()).toUtf8());
        for (int i = 1; i <= 24; ++i) {
            // The number is padded to two digits, giving track01.mp3 to track24.mp3. The files
            // stay empty; their count is what the "of 24 files" texts rely on.
            QFile song(music.filePath(QStringLiteral("track%1.mp3").arg(i, 2, 10, QLatin1Char('0'))));
            ASSERT_TRUE(song.open(QIODevice::WriteOnly));
        }
    }
    ~FirstRunLoopbackTest() override
    {
        // The view goes first, while the engine, preferences and folders it was started with still
        // exist, and before the log is reset and the old sink returns.
        view.reset();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    void startClient()
    {
        // Options are built anew for each start, but the preferences and folders belong to the
        // fixture. What one run stores is therefore there for the next.
        BootOptions options = standinBootOptions(preferences, dir, engine.port());
        options.engineAddressOverride = engineAddressOverride();
        options.folderPicker = std::make_shared<OneFolderPicker>(music.path());
        view = std::make_unique<ClientView>(std::move(options));
        view->resize(1280, 800);
        view->show();
    }
    [[nodiscard]] std::optional<GateScreen> screen() const
    {
        // Empty until the view, its app and a route exist, so the screen can be polled right after
        // the start.
        if (!view || !view->app() || !view->app()->rootGate()->route())
            return std::nullopt;
        return view->app()->rootGate()->route()->screen;
    }
    template<class T = QWidget>
    [[nodiscard]] T *visible(const QString &key) const
    {
        // Several widgets may carry the same key, for instance on a hidden page, so the first
        // visible one is taken and not the first found.
        for (T *w : view->findChildren<T *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    [[nodiscard]] bool showsLabel(const QString &key, const QString &text) const
    {
        auto *label = visible<QLabel>(key);
        return label && label->text() == text;
    }
    [[nodiscard]] bool showsText(const QString &text) const
    {
        for (QLabel *label : view->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == text)
                return true;
        return false;
    }
    void click(const QString &key)
    {
        QAbstractButton *button = nullptr;
        // The button is looked up again on each poll, as a redraw may replace it. A failed
        // assertion here leaves just this helper; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] {
            button = visible<QAbstractButton>(key);
            return button && button->isEnabled();
        })) << key.toStdString();
        button->click();
    }
    /// Releases held scan pushes one at a time until `done` holds.
    bool stepUntil(const std::function<bool()> &done)
    {
        return waitUntil([&] {
            // The condition is tested before a push is released, so nothing more is let through
            // once it holds. At most one push goes out per poll, which gives the client time to
            // handle it.
            if (done())
                return true;
            engine.releaseScanStep();
            return false;
        });
    }

    // Declared first so that the environment is switched before the other members are built and
    // restored after they are gone.
    FreshHome home;
    QTemporaryDir dir;
    QTemporaryDir music;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    EngineStandin engine;
    std::unique_ptr<ClientView> view;

private:
    FatalHandler::Sink m_previousSink;
};

} // namespace

TEST_F(FirstRunLoopbackTest, AFreshLibraryScansPlaysAndHandsOverToLiveMix)
{
    startClient();
    // A fresh device asks how it is used and about an account first: answered as a user would (this
    // computer mixes; no account).
    ASSERT_TRUE(waitUntil([&] { return screen() == GateScreen::ArrivalChooser; }, 30000))
        << "the gate stayed on " << (screen() ? gateScreenName(*screen()).toStdString() : "nothing");
    click(QStringLiteral("arrival-role-host"));
    ASSERT_TRUE(waitUntil([&] { return screen() == GateScreen::AccountGate; }, 30000))
        << "the gate stayed on " << (screen() ? gateScreenName(*screen()).toStdString() : "nothing");
    click(QStringLiteral("account-gate-guest"));
    ASSERT_TRUE(waitUntil([&] { return screen() == GateScreen::FirstRunWizard; }, 30000))
        << "the gate stayed on " << (screen() ? gateScreenName(*screen()).toStdString() : "nothing");

    click(QStringLiteral("onboarding-choose-folder"));
    ASSERT_TRUE(waitUntil([&] { return showsLabel(QStringLiteral("onboarding-path-text"), music.path()); }));
    click(QStringLiteral("onboarding-scan-button"));
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("scan_and_match_library").empty(); }));
    const json::object scanRequest = engine.receivedFrames("scan_and_match_library").front();
    EXPECT_EQ(scanRequest.at("directory"), json::value(music.path().toStdString()));
    // With waiting off, the scan is followed through progress pushes rather than through the reply
    // to this request.
    EXPECT_EQ(scanRequest.at("wait"), json::value(false));

    // One push at a time. The wizard redraws inside each push's change, before this observer looks,
    // so every screen it showed is seen however the pushes arrive.
    auto *container = view->findChild<OnboardingContainer *>();
    ASSERT_NE(container, nullptr);
    QStringList seen;
    // Connected while the pushes are still held, so the first one is not missed. The view is the
    // context object, so the connection ends when the view is reset, while `seen` is still alive.
    QObject::connect(&container->store(), &ScanLibraryStore::progressChanged, view.get(), [&] {
        for (const QString &key : {QStringLiteral("onboarding-scan-count"), QStringLiteral("onboarding-summary-heading")})
            if (auto *label = visible<QLabel>(key))
                seen << label->text();
        if (showsText(QStringLiteral("Getting your music ready…")))
            seen << QStringLiteral("Getting your music ready…");
        if (showsText(QStringLiteral("24 newly playable")))
            seen << QStringLiteral("24 newly playable");
    });
    ASSERT_TRUE(stepUntil([&] { return seen.contains(QStringLiteral("24 newly playable")); }));
    // stepUntil() stops as soon as its text has been seen; this lets out the pushes still held,
    // until there is none to release.
    while (engine.releaseScanStep()) {
    }
    for (const char *text : {"3 of 24 files", "24 of 24 files", "Getting your music ready…", "Library added"})
        EXPECT_TRUE(seen.contains(QString::fromUtf8(text))) << text;
    // indexOf gives the first occurrence and -1 for a missing text, which would slip through the
    // comparisons below. The checks above report that case.
    const int firstCount = static_cast<int>(seen.indexOf(QStringLiteral("3 of 24 files")));
    EXPECT_LT(firstCount, seen.indexOf(QStringLiteral("Getting your music ready…")));
    EXPECT_LT(seen.indexOf(QStringLiteral("Getting your music ready…")), seen.indexOf(QStringLiteral("Library added")));

    bool flagBeforeShell = false;
    click(QStringLiteral("onboarding-mix-my-music"));
    ASSERT_TRUE(waitUntil([&] {
        if (screen() != GateScreen::Shell)
            return false;
        // Read in the same poll that first finds the shell, so a flag written only later would
        // still read as false.
        flagBeforeShell = preferences.getBool(kFirstRunCompleteKey).value_or(false);
        return true;
    }));
    EXPECT_TRUE(flagBeforeShell);
    const auto selections = engine.receivedFrames("set_playlists");
    // One press of the button sends two selections, both with an empty list of names, and a single
    // start request that repeats the empty lists.
    ASSERT_EQ(selections.size(), 2u);
    for (const json::object &s : selections)
        EXPECT_EQ(s.at("playlist_names"), json::array{});
    const auto starts = engine.receivedFrames("start_mix");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at("main_playlists"), json::array{});
    EXPECT_EQ(starts[0].at("vocal_playlists"), json::array{});

    auto *shell = qobject_cast<AppShell *>(view->app()->rootGate()->screen());
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(waitUntil([&] { return shell->selectedLabel() == QStringLiteral("Live Mix"); })) << shell->selectedLabel().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        // The bar is searched for on each poll because it may be created after the shell appears.
        auto *bar = view->findChild<MessageBar *>(QStringLiteral("onboarding-mix-started"));
        return bar && bar->text() == QStringLiteral("Your mix starts playing once its first sections are built.");
    }));

    // No play button is pressed in this test: the client has to send play itself, after asking for
    // the mix status several times.
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("transport_play").empty(); }, 30000));
    EXPECT_GE(engine.receivedFrames("get_mix_status").size(), 3u);

    // A second start on the same folders goes straight to the shell.
    view.reset();
    // The stored first-run flag is what carries over here; the view, and all state within it, is
    // new.
    startClient();
    ASSERT_TRUE(waitUntil([&] { return screen() == GateScreen::Shell; }, 30000))
        << "the gate stayed on " << (screen() ? gateScreenName(*screen()).toStdString() : "nothing");

    // The settings' music folders add a folder through the same scan screens, without the first mix.
    click(QStringLiteral("shell-settings-gear"));
    click(QStringLiteral("music-folders-add"));
    OnboardingWizard *added = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        added = visible<OnboardingWizard>(QStringLiteral("onboarding-wizard"));
        return added != nullptr;
    }));
    EXPECT_EQ(added->screenStage(), ScanStage::Idle) << "an earlier summary shows only in the first run";
    // Counted before leaving, so that the section's earlier reads can't satisfy the wait below.
    const auto reads = engine.receivedFrames("get_music_folders").size();
    click(QStringLiteral("onboarding-skip"));
    EXPECT_TRUE(waitUntil([&] { return engine.receivedFrames("get_music_folders").size() > reads; }));
}
