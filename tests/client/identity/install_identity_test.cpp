/*
 * Checks how an install id is formed, chosen, stored and replaced. The free functions for ids are
 * tested first; load then settles the class from the launch flag, the environment, the stored id
 * or the stored class, and keeps the stored id or mints a new one. InstallIdentityBoot wraps load,
 * so that a failure yields a process-local identity instead of an exception. The fixture supplies
 * a temporary store, a map in place of the environment and a captured console.
 */
#include "kit/fatal_handler.h"
#include "kit/log/dev_console.h"
#include "kit/method_channel.h"
#include "kit/one_shot.h"
#include "kit/preferences.h"
#include "services/identity/install_identity.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

// The keys are spelled out here, so renaming one in InstallIdentity, which would leave stored ids
// unread, fails these tests.
const QString kId = QStringLiteral("tavolune_install_id");
const QString kClass = QStringLiteral("tavolune_install_class");
const QString kPrevious = QStringLiteral("tavolune_install_previous_id");
const QString kCount = QStringLiteral("tavolune_install_remint_count");
const QString kRealId = QStringLiteral("a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d");

class InstallIdentityTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    std::map<QString, QString> environment;
    QStringList console;
    DevConsole::Sink previousConsole;

    void SetUp() override
    {
        previousConsole = DevConsole::setSink([this](const QString &line) { console << line; });
    }
    void TearDown() override
    {
        DevConsole::setSink(std::move(previousConsole));
        // The handler outlives the temporary channel object that set it; one left in place could
        // answer the load of a later test.
        MethodChannel(QStringLiteral("com.tavolune.app/launch"), ChannelEnd::Host).setMethodCallHandler({});
    }

    // The map is read at call time, so a test may change environment after building an identity.
    // An absent name gives nullopt, which differs from an empty value.
    InstallIdentity::EnvironmentReader env()
    {
        return [this](const QString &name) -> std::optional<QString> {
            const auto it = environment.find(name);
            return it == environment.end() ? std::nullopt : std::optional<QString>(it->second);
        };
    }
    // Takes a QVariant so that a test can also send a value of the wrong type. The handler reads
    // its capture without suspending first, so it needs no copy in the coroutine frame.
    void serveLaunchFlags(QVariant syntheticInstall)
    {
        MethodChannel(QStringLiteral("com.tavolune.app/launch"), ChannelEnd::Host)
            .setMethodCallHandler([syntheticInstall](const QString &, const QVariant &) -> QCoro::Task<MethodResult> {
                co_return MethodResult::success(QVariantMap{{QStringLiteral("synthetic_install"), syntheticInstall}});
            });
    }
    InstallIdentity loaded()
    {
        InstallIdentity identity(preferences, env());
        QCoro::waitFor(identity.load());
        return identity;
    }
};

} // namespace

TEST(InstallIdentityIds, GrammarAndSentinels)
{
    struct Case
    {
        const char *id;
        bool typed;
        bool sentinel;
        const char *cls; // nullptr: none
    };
    // The first letter carries the class: a is real, b is synthetic, and c gives none although the
    // rest is well formed. Unlike a host id, an id without hyphens is refused. Sentinels are typed
    // and have a class, so a check for a typed id alone would let them through.
    const Case cases[] = {
        {"a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d", true, false, "real"},
        {"b1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d", true, false, "synthetic"},
        {"c1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d", false, false, nullptr},
        {"A1B2C3D4-5E6F-4A1B-8C2D-3E4F5A6B7C8D", false, false, nullptr},
        {"a1b2c3d45e6f4a1b8c2d3e4f5a6b7c8d", false, false, nullptr},
        {"a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d\n", false, false, nullptr},
        {"a0000000-0000-0000-0000-000000000000", true, true, "real"},
        {"b0000000-0000-0000-0000-000000000000", true, true, "synthetic"},
        {"", false, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        EXPECT_EQ(isTypedInstallId(id), c.typed);
        EXPECT_EQ(isSentinelInstallId(id), c.sentinel);
        EXPECT_EQ(isMintableInstallId(id), c.typed && !c.sentinel);
        EXPECT_EQ(installIdClass(id), c.cls ? std::optional<QString>(QString::fromLatin1(c.cls)) : std::nullopt);
    }
    for (const QString &cls : {kInstallClassReal, kInstallClassSynthetic}) {
        const QString minted = mintTypedInstallId(cls);
        EXPECT_TRUE(isMintableInstallId(minted)) << minted.toStdString();
        EXPECT_EQ(installIdClass(minted), cls);
        // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version; index 19
        // opens the fourth and holds the variant, whose top bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(minted.at(14), u'4'); // version 4
        EXPECT_TRUE(QStringLiteral("89ab").contains(minted.at(19)));
    }
    EXPECT_EQ(installSentinelAccountId(kInstallClassSynthetic), QStringLiteral("b0000000-0000-0000-0000-000000000000"));
    const QString unpersisted = mintUnpersistedInstallId();
    // The leading f fails the typed check, so such an id cannot pass for one that load would keep.
    EXPECT_EQ(unpersisted.at(0), u'f');
    EXPECT_FALSE(isTypedInstallId(unpersisted));
    try {
        (void)installClassChar(kInstallClassUnpersisted);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "installClass: unknown identity class — expected one of [real, synthetic]");
    }
}

TEST_F(InstallIdentityTest, LoadMintsKeepsOrReMints)
{
    struct Case
    {
        const char *name;
        std::optional<QString> storedId;
        std::optional<QString> storedClass;
        std::optional<QString> envClass;
        QString cls;
        bool keepsId;
        std::int64_t remints;
        int consoleLines;
    };
    // A valid signal decides the class first, then the letter of a usable stored id, then the
    // stored class; real is the default. A malformed or sentinel id is replaced, counted as a
    // re-mint and logged, while a usable id of the other class is replaced and counted without a
    // log line. A first launch replaces nothing, so its count stays 0. An invalid class costs one
    // line and is passed over.
    const Case cases[] = {
        {"first launch", std::nullopt, std::nullopt, std::nullopt, kInstallClassReal, false, 0, 0},
        {"first launch, synthetic environment", std::nullopt, std::nullopt, QStringLiteral("  Synthetic "),
         kInstallClassSynthetic, false, 0, 0},
        {"first launch, stored class only", std::nullopt, QStringLiteral("synthetic"), std::nullopt,
         kInstallClassSynthetic, false, 0, 0},
        {"invalid stored class", std::nullopt, QStringLiteral("purple"), std::nullopt, kInstallClassReal, false, 0, 1},
        {"invalid environment", std::nullopt, std::nullopt, QStringLiteral("gold"), kInstallClassReal, false, 0, 1},
        {"upper-case old id", QStringLiteral("A1B2C3D4-5E6F-4A1B-8C2D-3E4F5A6B7C8D"), QStringLiteral("synthetic"),
         std::nullopt, kInstallClassSynthetic, false, 1, 1},
        {"hyphenless old id", QStringLiteral("a1b2c3d45e6f4a1b8c2d3e4f5a6b7c8d"), std::nullopt, std::nullopt,
         kInstallClassReal, false, 1, 1},
        {"old id, signal beats stored class", QStringLiteral("c1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d"),
         QStringLiteral("real"), QStringLiteral("synthetic"), kInstallClassSynthetic, false, 1, 1},
        {"sentinel id", QStringLiteral("a0000000-0000-0000-0000-000000000000"), QStringLiteral("real"), std::nullopt,
         kInstallClassReal, false, 1, 1},
        {"typed id", kRealId, QStringLiteral("real"), std::nullopt, kInstallClassReal, true, 0, 0},
        {"typed id, same signal", kRealId, QStringLiteral("real"), QStringLiteral("real"), kInstallClassReal, true, 0,
         0},
        {"typed id wins over stored class", kRealId, QStringLiteral("synthetic"), std::nullopt, kInstallClassReal, true,
         0, 0},
        {"signal of the other class", kRealId, QStringLiteral("real"), QStringLiteral("synthetic"),
         kInstallClassSynthetic, false, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store; a leftover id would turn the next first launch into a kept id.
        preferences.clear();
        environment.clear();
        console.clear();
        if (c.storedId)
            preferences.setString(kId, *c.storedId);
        if (c.storedClass)
            preferences.setString(kClass, *c.storedClass);
        if (c.envClass)
            environment[QStringLiteral("TAVOLUNE_INSTALL_CLASS")] = *c.envClass;

        const InstallIdentity identity = loaded();
        ASSERT_TRUE(identity.isLoaded());
        EXPECT_EQ(identity.installClass(), c.cls);
        EXPECT_EQ(installIdClass(identity.installId()), c.cls);
        EXPECT_TRUE(isMintableInstallId(identity.installId()));
        EXPECT_EQ(identity.installId() == c.storedId, c.keepsId);
        EXPECT_EQ(identity.remintCount(), c.remints);
        EXPECT_EQ(preferences.getString(kId), identity.installId());
        // The stored class is rewritten to match the id: the row "typed id wins over stored class"
        // starts with synthetic in the store and ends with real.
        EXPECT_EQ(preferences.getString(kClass), c.cls);
        // Without a re-mint neither the previous id nor the count is written, so the stored count
        // is absent while remintCount gives 0.
        EXPECT_EQ(preferences.getString(kPrevious), c.remints ? c.storedId : std::nullopt);
        EXPECT_EQ(preferences.getInt(kCount), c.remints ? std::optional<std::int64_t>(c.remints) : std::nullopt);
        EXPECT_EQ(console.size(), c.consoleLines) << console.join(u'\n').toStdString();
    }
}

TEST_F(InstallIdentityTest, ThePreviousIdKeepsTheFirstIdAcrossReMints)
{
    // Goes from real to synthetic and back to real, which makes two re-mints. The first stores
    // kRealId as the previous id and the second leaves it there; overwriting it with second would
    // lose the link to the oldest id.
    preferences.setString(kId, kRealId);
    environment[QStringLiteral("TAVOLUNE_INSTALL_CLASS")] = QStringLiteral("synthetic");
    const QString second = loaded().installId();
    environment[QStringLiteral("TAVOLUNE_INSTALL_CLASS")] = QStringLiteral("real");
    const InstallIdentity third = loaded();
    EXPECT_NE(third.installId(), second);
    EXPECT_EQ(third.installClass(), kInstallClassReal);
    EXPECT_EQ(third.remintCount(), 2);
    EXPECT_EQ(preferences.getString(kPrevious), kRealId);
    EXPECT_EQ(preferences.getInt(kCount), 2);
}

TEST_F(InstallIdentityTest, TheLaunchFlagBeatsTheEnvironment)
{
    struct Case
    {
        const char *name;
        QVariant flag;
        QString cls;
        int consoleLines;
    };
    // The environment says synthetic in each row, so the false row is the one that shows the flag
    // winning. The string is reported once and the class still ends as synthetic.
    const Case cases[] = {
        {"true", QVariant(true), kInstallClassSynthetic, 0},
        {"false", QVariant(false), kInstallClassReal, 0},
        {"not a boolean", QVariant(QStringLiteral("yes")), kInstallClassSynthetic, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        preferences.clear();
        console.clear();
        environment[QStringLiteral("TAVOLUNE_INSTALL_CLASS")] = QStringLiteral("synthetic");
        serveLaunchFlags(c.flag);
        EXPECT_EQ(loaded().installClass(), c.cls);
        EXPECT_EQ(console.size(), c.consoleLines);
    }
}

TEST_F(InstallIdentityTest, GettersThrowBeforeLoad)
{
    const InstallIdentity identity(preferences, env());
    EXPECT_THROW((void)identity.installId(), std::logic_error);
    EXPECT_THROW((void)identity.installClass(), std::logic_error);
}

TEST_F(InstallIdentityTest, AStoreThatCannotKeepTheIdBootsUnpersistedAndReportsOnce)
{
    // A plain file stands where the store needs a directory, so prefs.ini cannot be created, even
    // for a user whom permission bits would not stop.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences unwritable(dir.filePath(QStringLiteral("blocker/prefs.ini")));
    InstallIdentity identity(unwritable, env());

    // The failure comes back as a value: waitFor returns normally, with the error text beside the
    // substitute id.
    const InstallIdentityBoot boot = QCoro::waitFor(InstallIdentityBoot::boot(identity));
    EXPECT_EQ(boot.installClass, kInstallClassUnpersisted);
    EXPECT_EQ(boot.installId.at(0), u'f');
    EXPECT_EQ(boot.installId.size(), 36);
    ASSERT_TRUE(boot.error.has_value());
    // The identity itself stays unloaded and its getters would still throw, so a caller has to
    // take the id and class from boot.
    EXPECT_FALSE(identity.isLoaded());
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console.front().startsWith(QStringLiteral("InstallIdentity.load() failed (")));
    EXPECT_TRUE(console.front().endsWith(QStringLiteral(
        ") — booting with an UNPERSISTED process-local identity; this session is not attributable to an install")));

    std::vector<FatalReport> reports;
    auto previous = FatalHandler::setSink([&](const FatalReport &r) { reports.push_back(r); });
    boot.reportFailure();
    // A boot without an error has nothing to send, so the two calls together make one report.
    InstallIdentityBoot{kRealId, kInstallClassReal, std::nullopt, {}}.reportFailure();
    // Restored before the assertion, which can leave the test early while the sink still refers to
    // the local reports.
    FatalHandler::setSink(std::move(previous));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, QStringLiteral("zone_error"));
    EXPECT_EQ(reports[0].message, *boot.error);
}

// The launch channel answers after the identity was destroyed: the load must not touch the identity
// again (the asan build reports the access this pins), and the boot runs unpersisted.
TEST_F(InstallIdentityTest, AnIdentityDestroyedWhileTheLaunchChannelAnswersIsLeftAlone)
{
    const auto answer = std::make_shared<OneShot<bool>>();
    MethodChannel(QStringLiteral("com.tavolune.app/launch"), ChannelEnd::Host)
        .setMethodCallHandler([answer](const QString &, const QVariant &) -> QCoro::Task<MethodResult> {
            const auto waited = answer; // the frame keeps the gate whatever happens to this handler
            const bool synthetic = co_await *waited;
            co_return MethodResult::success(QVariantMap{{QStringLiteral("synthetic_install"), synthetic}});
        });
    auto identity = std::make_unique<InstallIdentity>(preferences, env());
    auto booting = InstallIdentityBoot::boot(*identity);
    // Shows that the boot is suspended on the channel's answer. Had it finished already,
    // destroying the identity afterwards would prove nothing.
    EXPECT_FALSE(booting.isReady());
    identity.reset();
    // Resumes the handler and with it the load. The flag asks for synthetic, so the unpersisted
    // class below shows that the answer was not applied.
    answer->settle(true);

    const InstallIdentityBoot boot = QCoro::waitFor(std::move(booting));
    EXPECT_EQ(boot.installClass, kInstallClassUnpersisted);
    ASSERT_TRUE(boot.error.has_value());
    EXPECT_TRUE(boot.error->contains(QStringLiteral("destroyed"))) << boot.error->toStdString();
    EXPECT_FALSE(preferences.getString(kId)) << "no id is minted for an identity that is gone";
}
