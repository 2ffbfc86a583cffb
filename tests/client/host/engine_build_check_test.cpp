#include "models/app_version.h"
#include "services/host/engine_build_check.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include "engine_standin.h"
#include "kit/json.h"

#include <QTcpServer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// A null `version` means the build gave none. Without a `root` the install folder can't settle a
// comparison, so flavour and version have to.
BuildIdentity build(const char *version, BuildFlavor flavor, std::optional<QString> root = std::nullopt)
{
    return BuildIdentity{version ? std::optional<QString>(QString::fromUtf8(version)) : std::nullopt, flavor,
                         std::move(root)};
}

EngineProbe identified(BuildIdentity engine)
{
    return EngineProbe{EngineProbeKind::Identified, std::move(engine), {}};
}

TEST(AppVersion, Parse)
{
    struct Case
    {
        const char *input;
        const char *display; // null when it fails
        const char *textOrError;
    };
    // Spaces around the text and one leading v or V are dropped. `display` leaves out the build
    // part and `toString` keeps it, unless it is empty as in "1.2.3+". Parts are split at the
    // dots, so "1.2.3-beta" fails on the patch part "3-beta". Twenty nines don't fit in 64 bits
    // and are refused as non-numeric, not wrapped round.
    const Case cases[] = {
        {"1.2.3", "1.2.3", "1.2.3"},
        {"  V1.2.3 ", "1.2.3", "1.2.3"},
        {"v0.14.1+build.7", "0.14.1", "0.14.1+build.7"},
        {"1.2.3+", "1.2.3", "1.2.3"},
        {"", nullptr, "empty version string"},
        {"1.2", nullptr, "expected major.minor.patch, got \"1.2\" (2 parts)"},
        {"1.x.3", nullptr, "non-numeric minor component in \"1.x.3\": \"x\""},
        {"1.2.3-beta", nullptr, "non-numeric patch component in \"1.2.3-beta\": \"3-beta\""},
        {"-1.2.3", nullptr, "non-numeric major component in \"-1.2.3\": \"-1\""},
        {"99999999999999999999.0.0", nullptr,
         "non-numeric major component in \"99999999999999999999.0.0\": \"99999999999999999999\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = AppVersion::parse(QString::fromUtf8(c.input));
        if (c.display) {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->display(), QString::fromUtf8(c.display));
            EXPECT_EQ(parsed->toString(), QString::fromUtf8(c.textOrError));
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), QString::fromUtf8(c.textOrError));
            // `tryParse` refuses the same inputs, but without a reason.
            EXPECT_FALSE(AppVersion::tryParse(QString::fromUtf8(c.input)));
        }
    }
    EXPECT_FALSE(AppVersion::tryParse(std::nullopt));
}

TEST(AppVersion, BuildPlaysNoPartInEqualityOrOrder)
{
    const AppVersion a = *AppVersion::tryParse(QStringLiteral("1.4.2+1"));
    const AppVersion b = *AppVersion::tryParse(QStringLiteral("1.4.2+2"));
    EXPECT_EQ(a, b);
    // Equal versions must hash alike, or a hash lookup could miss one that differs only in its
    // build part.
    EXPECT_EQ(qHash(a), qHash(b));
    // The parts are compared as numbers: 4 is below 10, though as text "1.10.0" would sort before
    // "1.4.2".
    EXPECT_LT(*AppVersion::tryParse(QStringLiteral("1.4.2")), *AppVersion::tryParse(QStringLiteral("1.10.0")));
    EXPECT_LT(*AppVersion::tryParse(QStringLiteral("1.9.9")), *AppVersion::tryParse(QStringLiteral("2.0.0")));
}

TEST(CompareBuilds, Verdicts)
{
    // The app has a root here, so the case whose engine reports the same folder can match by it.
    const BuildIdentity app = build("0.14.1", BuildFlavor::Direct, QStringLiteral("C:\\Tavolune\\backend"));
    struct Case
    {
        const char *name;
        EngineProbe probe;
        bool blocking;
        EngineBuildStatus status;
        std::optional<EngineBuildMismatch> mismatch;
        bool holds;
        const char *explanation;
    };
    // The cases follow the order of the decision. No readable answer is Unverified, and an answer
    // without a build is a mismatch. An equal root then matches whatever the versions are, even
    // 9.9.9 against 0.14.1. Direct against store is a mismatch even at the same version. For a dev
    // or unknown flavour, as for equal ones, the versions decide. `holds` is true only for a
    // mismatch with `blocking` set: an unverified engine never holds, and neither does the other
    // flavour with `blocking` false.
    const Case cases[] = {
        {"unverifiable",
         {EngineProbeKind::Unverifiable, std::nullopt, "GET /healthz answered HTTP 503"},
         true,
         EngineBuildStatus::Unverified,
         std::nullopt,
         false,
         "could not read the engine build: GET /healthz answered HTTP 503"},
        {"no build",
         {EngineProbeKind::Unidentified, std::nullopt, {}},
         true,
         EngineBuildStatus::Mismatch,
         EngineBuildMismatch::Unidentified,
         true,
         "the engine reports no build, so it predates the build check and is not the one this app (0.14.1 (direct)) "
         "started with"},
        {"same root wins over versions",
         identified(build("9.9.9", BuildFlavor::Store, QStringLiteral("c:/tavolune/BACKEND/"))), true,
         EngineBuildStatus::Match, std::nullopt, false,
         "the engine runs from this app's own install folder (c:/tavolune/BACKEND/); engine 9.9.9 (store), app "
         "0.14.1 (direct)"},
        {"other flavour, same version", identified(build("0.14.1", BuildFlavor::Store)), false,
         EngineBuildStatus::Mismatch, EngineBuildMismatch::OtherFlavor, false,
         "the engine is build 0.14.1 (store) and this app is build 0.14.1 (direct)"},
        {"dev flavour: versions decide", identified(build("v0.14.1+abc", BuildFlavor::Dev)), true,
         EngineBuildStatus::Match, std::nullopt, false, "same version 0.14.1, flavours direct/dev"},
        {"unknown flavour: versions decide", identified(build("0.14.2", BuildFlavor::Unknown)), true,
         EngineBuildStatus::Mismatch, EngineBuildMismatch::DifferentVersion, true,
         "the engine is version 0.14.2 and this app is version 0.14.1"},
        {"two-part engine version", identified(build("0.14", BuildFlavor::Direct)), true, EngineBuildStatus::Unverified,
         std::nullopt, false,
         "versions not compared: the engine did not give a version it could be compared by (0.14)"},
        {"no engine version", identified(build(nullptr, BuildFlavor::Direct)), true, EngineBuildStatus::Unverified,
         std::nullopt, false,
         "versions not compared: the engine did not give a version it could be compared by (unknown)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const EngineBuildVerdict verdict = compareBuilds(app, c.blocking, c.probe);
        EXPECT_EQ(verdict.status, c.status);
        EXPECT_EQ(verdict.mismatch, c.mismatch);
        EXPECT_EQ(verdict.holds, c.holds);
        EXPECT_EQ(verdict.explanation, QString::fromUtf8(c.explanation));
        EXPECT_EQ(verdict.app, app);
        // The verdict carries an engine identity only when the probe found one.
        EXPECT_EQ(verdict.engine.has_value(), c.probe.kind == EngineProbeKind::Identified);
    }

    // Here the app's own version has two parts. The result is again Unverified, but the
    // explanation names the app and not the engine.
    const EngineBuildVerdict oddApp = compareBuilds(build("0.14", BuildFlavor::Direct), true,
                                                    identified(build("0.14.1", BuildFlavor::Direct)));
    EXPECT_EQ(oddApp.status, EngineBuildStatus::Unverified);
    EXPECT_EQ(oddApp.explanation,
              QStringLiteral("versions not compared: this app build has a version that is not x.y.z (0.14)"));
}

TEST(CompareBuilds, InstallRoots)
{
    struct Case
    {
        const char *input;
        const char *normalized; // null: absent
    };
    // Slashes become backslashes, letters become lower case, and doubled or trailing separators
    // go. A drive root keeps its last one, as "C:" alone would mean something else on Windows. The
    // `\\?\` prefix is dropped, and its UNC form turns back into a plain `\\server\share` path,
    // whose two leading backslashes stay.
    const Case cases[] = {
        {"C:/Program Files/Tavolune/backend/", "c:\\program files\\tavolune\\backend"},
        {"c:\\program files\\tavolune\\backend", "c:\\program files\\tavolune\\backend"},
        {"C:\\", "c:\\"},
        {"C:/", "c:\\"},
        {"\\\\?\\C:\\Tav\\\\backend", "c:\\tav\\backend"},
        {"\\\\?\\UNC\\server\\share\\tav\\", "\\\\server\\share\\tav"},
        {"//server//share/", "\\\\server\\share"},
        {"   ", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto normalized = normalizeInstallRoot(QString::fromUtf8(c.input));
        EXPECT_EQ(normalized, c.normalized ? std::optional<QString>(QString::fromUtf8(c.normalized)) : std::nullopt);
    }
    EXPECT_TRUE(sameInstallRoot(QStringLiteral("C:/Tav/Backend/"), QStringLiteral("c:\\tav\\backend")));
    // Two absent roots are not the same root. Otherwise any two builds that report none would
    // match without a look at their versions.
    EXPECT_FALSE(sameInstallRoot(std::nullopt, std::nullopt));
    EXPECT_FALSE(normalizeInstallRoot(std::nullopt));
}

TEST(CompareBuilds, ThisAppBuildAndWireIdentity)
{
    // The word "unknown", trimmed, counts as no version just like a null string, and without a
    // version there is no app build to compare.
    EXPECT_FALSE(thisAppBuild(QStringLiteral("/x/app/tavolune"), QStringLiteral(" unknown ")));
    EXPECT_FALSE(thisAppBuild(QStringLiteral("/x/app/tavolune"), QString()));
    const auto own = thisAppBuild(QStringLiteral("C:/Tav/App/tavolune.exe"), QStringLiteral("0.14.1"));
    ASSERT_TRUE(own);
    // The backend folder sits beside the app's folder: from `C:/Tav/App/tavolune.exe` up to
    // `C:\Tav`, then `backend`. The case of the letters is kept here.
    EXPECT_EQ(own->root, QStringLiteral("C:\\Tav\\backend"));
    EXPECT_EQ(own->flavor, BuildFlavor::Direct);
    EXPECT_FALSE(ownBackendRoot(QStringLiteral("/Applications/Tavolune.app/Contents/MacOS/Tavolune")));

    const auto wire = parseJson(R"({"version":" unknown ","flavor":"Store","root":"  "})");
    const auto identity = BuildIdentity::tryFromWire(*wire);
    ASSERT_TRUE(identity);
    // Each field falls back by itself: "unknown" becomes no version, the blank root becomes none,
    // and "Store" with a capital is not taken as the store flavour. The identity as a whole still
    // counts as present.
    EXPECT_EQ(*identity, build(nullptr, BuildFlavor::Unknown));
    EXPECT_EQ(identity->toString(), QStringLiteral("BuildIdentity(unknown (unknown))"));
    // A bare string is not an object, so it gives no identity at all.
    EXPECT_FALSE(BuildIdentity::tryFromWire(json::value("0.14.1")));
}

class BuildCheckAgainstEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineStandin::Options options;
        options.buildVersion = "0.14.1";
        options.buildFlavor = "direct";
        ASSERT_TRUE(engine.start(options)) << engine.errorString().toStdString();
    }

    // Runs the event loop until the check is done. It takes the checker as an argument so that a
    // test can pass its own.
    static EngineBuildVerdict check(EngineBuildChecker &withChecker, quint16 port)
    {
        return QCoro::waitFor(withChecker.check(QStringLiteral("127.0.0.1"), port));
    }

    // Declared before the checker that is given it, so it is destroyed after it.
    VirtualClock clock;
    EngineStandin engine;
    EngineBuildChecker checker{
        clock, [] { return thisAppBuild(QStringLiteral("/opt/tav/tavolune"), QStringLiteral("0.14.1")); },
        [] { return false; }};
};

TEST_F(BuildCheckAgainstEngine, ReadsTheHealthEndpoint)
{
    // The capture has to be in place before the first check, whose record is counted below.
    AppLogCapture log;
    const EngineBuildVerdict same = check(checker, engine.port());
    EXPECT_EQ(same.status, EngineBuildStatus::Match);
    ASSERT_TRUE(same.engine);
    EXPECT_EQ(same.engine->version, QStringLiteral("0.14.1"));

    struct Case
    {
        const char *name;
        std::optional<std::string> body;
        int status;
        EngineBuildStatus verdict;
        const char *explanation;
    };
    // The HTTP status is judged before the body: the 503 carries a valid role and is still
    // reported as a 503. Next come the JSON and the role, and last the build. A missing `build` is
    // a mismatch, while one of the wrong type is only Unverified.
    const Case cases[] = {
        {"503", std::string(R"({"role":"appserver"})"), 503, EngineBuildStatus::Unverified,
         "could not read the engine build: GET /healthz answered HTTP 503"},
        {"not JSON", std::string("ok"), 200, EngineBuildStatus::Unverified,
         "could not read the engine build: GET /healthz did not answer JSON"},
        {"another server", std::string(R"({"role":"proxy"})"), 200, EngineBuildStatus::Unverified,
         "could not read the engine build: GET /healthz did not answer as a Tavolune front door"},
        {"no build", std::string(R"({"role":"appserver"})"), 200, EngineBuildStatus::Mismatch,
         "the engine reports no build, so it predates the build check and is not the one this app (0.14.1 (direct)) "
         "started with"},
        {"build as text", std::string(R"({"role":"appserver","build":"0.14.1"})"), 200, EngineBuildStatus::Unverified,
         "could not read the engine build: the \"build\" field is not an object"},
        {"older engine",
         std::string(R"({"role":"appserver","build":{"version":"0.13.0","flavor":"direct","root":"/e"}})"), 200,
         EngineBuildStatus::Mismatch, "the engine is version 0.13.0 and this app is version 0.14.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        engine.setHealthzBody(c.body, c.status);
        const EngineBuildVerdict verdict = check(checker, engine.port());
        EXPECT_EQ(verdict.status, c.verdict);
        EXPECT_EQ(verdict.explanation, QString::fromUtf8(c.explanation));
        EXPECT_FALSE(verdict.holds) << "no verdict holds the link in this build";
    }

    const auto records = log.records("engine-build");
    // One record for each check: the match before the table plus its six cases. So `records[1]`
    // belongs to the 503 and `records[6]` to the older engine.
    ASSERT_EQ(records.size(), 7u);
    const std::string at = "engine at 127.0.0.1:" + std::to_string(engine.port());
    EXPECT_EQ(jsonString(records[0], "level"), "info");
    EXPECT_EQ(jsonString(records[0], "summary"), at + " is the same build");
    EXPECT_EQ(jsonString(records[1], "level"), "warn");
    EXPECT_EQ(jsonString(records[1], "summary"), at + " was not verified");
    EXPECT_EQ(jsonString(records[1], "detail"), "could not read the engine build: GET /healthz answered HTTP 503");
    // A mismatch that doesn't hold the link is still logged, with the reason why the app carries
    // on.
    EXPECT_EQ(jsonString(records[6], "summary"),
              at + " is another build; carrying on because this platform does not stop the app for it");
}

TEST_F(BuildCheckAgainstEngine, ADevelopmentBuildNeverProbes)
{
    AppLogCapture log;
    // Empty path and version give no app build, so there is nothing to compare an engine with.
    EngineBuildChecker dev(
        clock, [] { return thisAppBuild(QString(), QString()); }, [] { return true; });
    EXPECT_FALSE(dev.checksThisApp());
    const EngineBuildVerdict verdict = check(dev, 1); // port 1 would fail if it were probed
    EXPECT_EQ(verdict.status, EngineBuildStatus::NotApplicable);
    EXPECT_EQ(verdict.explanation, QStringLiteral("this app build has no release version"));
    EXPECT_FALSE(verdict.app);
    const auto records = log.records("engine-build");
    // A skipped check leaves a record too, so the log shows that no comparison was made.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(jsonString(records[0], "summary"),
              "engine build check skipped: this app build has no release version (a development build)");
}

TEST_F(BuildCheckAgainstEngine, RefusedAndSilentEnginesAreUnverified)
{
    engine.stop();
    const EngineBuildVerdict refused = check(checker, engine.port());
    EXPECT_EQ(refused.status, EngineBuildStatus::Unverified);
    // Only the start is compared, since the rest is the text of the network error.
    EXPECT_TRUE(
        refused.explanation.startsWith(QStringLiteral("could not read the engine build: GET /healthz failed: ")))
        << refused.explanation.toStdString();

    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto task = checker.check(QStringLiteral("127.0.0.1"), silent.serverPort());
    // Waits until the request has really reached the server. Moving the clock before that could
    // miss the timeout of the probe.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    EXPECT_FALSE(task.isReady());
    // Exactly the 4000 ms limit of the probe, with no real waiting.
    clock.advance(std::chrono::seconds(4));
    const EngineBuildVerdict verdict = QCoro::waitFor(std::move(task));
    EXPECT_EQ(verdict.status, EngineBuildStatus::Unverified);
    EXPECT_EQ(verdict.explanation,
              QStringLiteral("could not read the engine build: GET /healthz did not answer within 4000 ms"));
}

} // namespace

// The probe ends after the checker was destroyed: the check must not read the checker again (the
// asan build reports the read this pins) and answers an unverified verdict.
TEST_F(BuildCheckAgainstEngine, ACheckerDestroyedWhileItProbesIsNotReadAgain)
{
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Held by a pointer so that the test can destroy it in the middle of a check; the task is held
    // separately and goes on.
    auto doomed = std::make_unique<EngineBuildChecker>(
        clock, [] { return thisAppBuild(QStringLiteral("/opt/tav/tavolune"), QStringLiteral("0.14.1")); },
        [] { return false; });
    auto task = doomed->check(QStringLiteral("127.0.0.1"), silent.serverPort());
    // The checker must go while the probe is under way, not before it has started.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    doomed.reset();
    clock.advance(std::chrono::seconds(4)); // the probe's timeout ends the wait
    const EngineBuildVerdict verdict = QCoro::waitFor(std::move(task));
    EXPECT_EQ(verdict.status, EngineBuildStatus::Unverified);
    EXPECT_FALSE(verdict.holds);
    // The text differs from the timeout's own, which shows that the check noticed the missing
    // checker before it made a verdict from the probe.
    EXPECT_EQ(verdict.explanation, QStringLiteral("the check was dropped: its checker was destroyed while the engine "
                                                  "was asked"));
}
