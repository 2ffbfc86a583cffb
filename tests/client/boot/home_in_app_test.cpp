// The Home tab inside the whole client against the stand-in engine: the shell's Home factory, the
// stores start-up made, and the add-music page the tab pushes.

#include "engine_standin.h"
#include "standin_boot_options.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "state/account/account_store_keys.h"
#include "support/wait.h"
#include "widgets/kit/navigator.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/tavolune_app.h"

#include <QAbstractButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class HomeInAppTest : public ::testing::Test
{
protected:
    // Installs an empty sink and keeps the old one, so the destructor can put it back for whatever
    // test runs next in this process.
    HomeInAppTest() { m_previousSink = FatalHandler::setSink({}); }
    void SetUp() override { ASSERT_TRUE(engine.start()) << engine.errorString().toStdString(); }
    ~HomeInAppTest() override
    {
        // The view is destroyed first so that the client is gone before the log is reset and the
        // old sink returns.
        view.reset();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    // Gives null for no view, no such child and a hidden child alike, so the waits below can poll
    // it from the moment the view exists.
    [[nodiscard]] QWidget *shown(const char *key) const
    {
        auto *w = view ? view->findChild<QWidget *>(QString::fromUtf8(key)) : nullptr;
        return w && w->isVisible() ? w : nullptr;
    }

    // The directory is declared before the preferences because their file path is taken from it
    // during construction.
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    EngineStandin engine;
    std::unique_ptr<ClientView> view;

private:
    FatalHandler::Sink m_previousSink;
};

TEST_F(HomeInAppTest, TheShellShowsHomeWithTheEnginesMixesAndAddMusicOpensTheOnboarding)
{
    preferences.setString(account_keys::kGuid, QStringLiteral("5b0c7c1e-9f55-4d1e-8a3f-2f1d9a6b7c10"));
    view = std::make_unique<ClientView>(standinBootOptions(preferences, dir, engine.port()));
    view->resize(1280, 800);
    view->show();
    // This wait covers the whole start of the client, hence its own limit of 30000 ms; the later
    // ones use the helper's default.
    ASSERT_TRUE(waitUntil([&] { return shown("home-dashboard-host") != nullptr; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return shown("home-recent-mix-Friday") != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return shown("home-playlist-shelf-Road") != nullptr; }));

    auto *addMusic = qobject_cast<QAbstractButton *>(shown("home-add-music"));
    ASSERT_NE(addMusic, nullptr);
    addMusic->click();
    ASSERT_TRUE(waitUntil([&] { return shown("onboarding-container") != nullptr; }));
    Navigator *navigator = rootNavigatorKey().navigator();
    ASSERT_NE(navigator, nullptr);
    // Compares pointers: the onboarding must be the page on top of the root navigator, not just
    // visible somewhere in the view.
    EXPECT_EQ(navigator->topPage(), view->findChild<QWidget *>(QStringLiteral("onboarding-container")));
}

} // namespace
