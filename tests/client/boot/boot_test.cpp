#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "services/library/album_art_service.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/connectivity_watcher.h"
#include "services/host/host_address.h"
#include "services/host/engine_build_check.h"
#include "services/identity/host_identity.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"
#include "support/fake_link_transport.h"
#include "support/virtual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// The log's lines of this launch's session file, header first.
std::vector<json::object> sessionLines()
{
    std::vector<json::object> out;
    const auto sink = AppLog::sink();
    QCoro::waitFor(sink->tail());
    const auto live = QCoro::waitFor(sink->liveSessionFile());
    if (!live)
        return out;
    QFile file(*live);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        auto parsed = parseJson(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        if (parsed && parsed->is_object())
            out.push_back(parsed->as_object());
    }
    return out;
}

std::vector<json::object> fatalRecords()
{
    std::vector<json::object> out;
    for (const auto &line : sessionLines()) {
        if (jsonString(line, "tag") == "fatal")
            out.push_back(line);
    }
    return out;
}

/// Boots a client on virtual time, fake connections and temporary folders; puts every global the
/// start-up touches back afterwards.
class BootTest : public ::testing::Test
{
protected:
    BootTest() { m_previousSink = FatalHandler::setSink({}); }
    ~BootTest() override
    {
        client.reset();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    BootedClient &boot(Preferences *prefs = nullptr)
    {
        client = std::make_unique<BootedClient>();
        BootOptions options;
        options.clock = &clock;
        options.preferences = prefs ? prefs : &preferences;
        options.transports = net.factory();
        options.connectivityMonitor = [] { return std::unique_ptr<ConnectivityMonitor>(); };
        options.supportDirectory = [p = dir.filePath(QStringLiteral("support"))] { return p; };
        options.buildChecker = [](Clock &c) {
            return std::make_unique<EngineBuildChecker>(
                c, [] { return std::optional<BuildIdentity>(); }, [] { return false; });
        };
        options.runApp = [this] { ++appRuns; };
        QCoro::waitFor(mainZoneBody(*client, std::move(options)));
        return *client;
    }

    QTemporaryDir dir;
    VirtualClock clock;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    FakeLinkNetwork net;
    std::unique_ptr<BootedClient> client;
    int appRuns = 0;

private:
    FatalHandler::Sink m_previousSink;
};

/// Counts its resets.
struct CountingStore final : HostScopedStore
{
    int resets = 0;
    void resetForNewHost() override { ++resets; }
};

} // namespace

TEST_F(BootTest, AnUnreadableInstallIdentityStillBootsUnpersistedWithOneFatalRecord)
{
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences broken(dir.filePath(QStringLiteral("not-a-folder/prefs.ini"))); // the identity cannot be kept
    BootedClient &c = boot(&broken);
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(appRuns, 1);
    EXPECT_EQ(c.installBoot().installClass, QStringLiteral("unpersisted"));
    ASSERT_TRUE(c.installBoot().error);

    const auto lines = sessionLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(jsonString(lines.front(), "install_class"), "unpersisted");
    EXPECT_EQ(jsonQString(lines.front(), "install_id"), c.installBoot().installId);
    const auto fatal = fatalRecords();
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(jsonQString(fatal[0], "summary"), *c.installBoot().error);
    EXPECT_EQ(jsonString(fatal[0], "detail"), R"({"kind":"zone_error","stack":""})");
}

TEST_F(BootTest, AReadableInstallIdentityBootsWithNoFatalRecord)
{
    BootedClient &c = boot();
    EXPECT_EQ(c.installBoot().installClass, QStringLiteral("real"));
    EXPECT_FALSE(c.installBoot().error);
    EXPECT_TRUE(fatalRecords().empty());
}

TEST_F(BootTest, EveryUncaughtKindBecomesOneFatalRecordAndAToolkitErrorWithoutAStackHasAnEmptyOne)
{
    boot();
    int handedOn = 0;
    // A screen's error also reaches the handler that was there before the log's.
    FatalHandler::Sink logSink = FatalHandler::setSink({});
    FatalHandler::setSink([&handedOn, logSink](const FatalReport &report) {
        logSink(report);
        if (report.kind == QLatin1String("widget_error"))
            ++handedOn;
    });
    FatalHandler::report({QStringLiteral("widget_error"), QStringLiteral("paint failed"), {}});
    FatalHandler::report({QStringLiteral("zone_error"), QStringLiteral("task failed"), QStringLiteral("#0 here")});
    const auto fatal = fatalRecords();
    ASSERT_EQ(fatal.size(), 2u);
    EXPECT_EQ(jsonString(fatal[0], "detail"), R"({"kind":"widget_error","stack":""})");
    EXPECT_EQ(jsonString(fatal[1], "detail"), R"({"kind":"zone_error","stack":"#0 here"})");
    EXPECT_EQ(handedOn, 1);
}

TEST_F(BootTest, TheStoresAreTheObjectsStartUpMadeAndTheLinkWritesTheSameOnes)
{
    BootedClient &c = boot();
    const AppStores &s = c.stores();
    ASSERT_TRUE(s.mixStore && s.mixStatus && s.engineEventLog && s.followDetach && s.liveMixOrientation
                && s.expertMode);
    EXPECT_EQ(WebSocketService::instance(), c.link());
    EXPECT_EQ(HostScope::instance(), c.hostScope());
    EXPECT_EQ(HostIdentity::instance(), c.hostIdentity());

    c.link()->connectVia(*parseHostAddress(QStringLiteral("engine.lan:7000")).address);
    EXPECT_EQ(s.mixStore->connection().wsServerAddress, QStringLiteral("engine.lan:7000"));
    auto *t = net.latest();
    t->completeHandshake();
    EXPECT_EQ(s.mixStore->connection().wsStatus, LinkStatus::Connected);
    // A mix-status reading the link takes lands in the store the screens read.
    fireAndForget([](WebSocketService *link) -> QCoro::Task<> { co_await link->requestGetMixStatus(); }(c.link()));
    ASSERT_FALSE(t->sentFrames("get_mix_status").empty());
    t->receive(json::object{{"request_id", t->sentFrames("get_mix_status").back().at("request_id")},
                            {"status", "success"},
                            {"mix_running", false}});
    EXPECT_TRUE(s.mixStatus->hasStatus());
}

TEST_F(BootTest, TheEndOfAGuestSessionResetsEachHostScopedStoreOnceAndForgetsTheHost)
{
    BootedClient &c = boot();
    CountingStore registered;
    c.hostScope()->addSource(&registered, [&registered, &c] {
        return std::vector<HostScopedStore *>{&registered, c.stores().mixStatus};
    });
    c.link()->connectVia(*parseHostAddress(QStringLiteral("engine.lan:6789")).address);
    net.latest()->completeHandshake();
    ASSERT_TRUE(c.hostScope()->currentKey());
    c.stores().mixStatus->markStatusUnavailable();
    int mixStatusNotices = 0;
    QObject::connect(c.stores().mixStatus, &MixStatusStore::changed, [&mixStatusNotices] { ++mixStatusNotices; });

    c.resetHostScopedState();
    EXPECT_EQ(registered.resets, 1);
    EXPECT_FALSE(c.stores().mixStatus->statusUnavailable());
    EXPECT_EQ(mixStatusNotices, 1) << "named and registered, the mix status is reset once";
    EXPECT_FALSE(c.hostScope()->currentKey());
    c.hostScope()->removeSource(&registered);
}

TEST_F(BootTest, AConfirmedSupersedingAddressIsSaved)
{
    BootedClient &c = boot();
    ASSERT_TRUE(c.link()->hooks.rediscovery.onAddressConfirmed);
    EXPECT_FALSE(c.link()->hooks.rediscovery.rediscoverHostAddress);
    c.link()->hooks.rediscovery.onAddressConfirmed(QStringLiteral("10.0.0.7:6789"));
    EXPECT_EQ(preferences.getString(QStringLiteral("tavolune_server_address")), QStringLiteral("10.0.0.7:6789"));
}

TEST_F(BootTest, AnAdoptedAddressPointsTheAlbumArtAtItsHost)
{
    BootedClient &c = boot();
    ASSERT_TRUE(c.stores().albumArt);
    ASSERT_TRUE(c.link()->hooks.rediscovery.onAddressAdopted);
    c.link()->hooks.rediscovery.onAddressAdopted(QStringLiteral("10.0.0.9:6789"));
    EXPECT_EQ(c.stores().albumArt->baseUrl(), QStringLiteral("http://10.0.0.9:6790"));
}
