/*
 * Checks how a helper's command line, environment and bundle path become a configuration, and how
 * bundle paths and Info.plist files are read. Parsing goes in two stages: a scan over the
 * arguments that stops at its first error, then a stage that checks values and derives the
 * defaults that were not given. The configuration tests need no files, since paths are treated as
 * text; the Info.plist test writes real bundles into a temporary folder. Errors are compared by
 * their exact text.
 */
#include "core/config/bundle_layout.h"
#include "core/config/helper_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The helper lies in Contents/Library/LoginItems of a folder ending in .app, which is the layout
// that lets kOuter be derived from it.
const std::string kHelper = "/Applications/Tavolune.app/Contents/Library/LoginItems/Tavolune Engine.app";
const std::string kOuter = "/Applications/Tavolune.app";

// Shorthand whose defaults make a valid start: an absolute HOME and a helper inside an outer app.
// A test that passes just arguments can therefore fail on those alone.
Expected<HelperConfig, HelperConfigError> parse(std::vector<std::string> args,
                                                HelperConfig::Environment env = {{"HOME", "/home/ana"}},
                                                const std::string &bundle = kHelper)
{
    return HelperConfig::parse(args, env, bundle);
}

// Turns either outcome into one string. A success becomes "(parsed)", so a row that expects an
// error fails with readable text instead of asking a successful result for its error.
std::string errorText(const Expected<HelperConfig, HelperConfigError> &result)
{
    return result ? std::string("(parsed)") : result.error().text();
}

} // namespace

// Without arguments two inputs feed all paths: HOME gives the data and cache folders, and the
// helper's path gives the outer app, which gives the package, under which uv and the driver script
// lie.
TEST(HelperConfig, DefaultsComeFromHomeAndTheBundle)
{
    const auto result = parse({});
    ASSERT_TRUE(result) << errorText(result);
    const auto &c = result.value();
    EXPECT_EQ(c.helperBundle, kHelper);
    EXPECT_EQ(c.outerApp, kOuter);
    EXPECT_EQ(c.home, "/home/ana");
    EXPECT_EQ(c.dataRoot, "/home/ana/.local/share/Tavolune");
    EXPECT_EQ(c.cacheRoot, "/home/ana/.cache/com.tavolune.app.engine");
    EXPECT_EQ(c.package, kOuter + "/Contents/Resources/engine-package");
    EXPECT_EQ(c.uv, kOuter + "/Contents/Resources/engine-package/backend/vendor/bin/uv");
    EXPECT_EQ(c.driverScript, kOuter + "/Contents/Resources/engine-package/backend/scripts/install/linux_setup.py");
    EXPECT_EQ(c.controlPort, 6788);
    EXPECT_EQ(c.loginItemMode, LoginItemMode::Live);
    // These optionals have no default. A single one that holds a value makes the whole expression
    // true and fails the check.
    EXPECT_FALSE(c.port || c.audioEnginePort || c.imagePort || c.trashDir || c.agentDir || c.legacyLabel);
    EXPECT_FALSE(c.backgroundQoS);
    EXPECT_TRUE(c.arguments.empty());
}

TEST(HelperConfig, GivenFlagsMoveTheDefaultsThatDependOnThem)
{
    // Mixes the helper's own flags with words the system may add. The scan passes over
    // -psn_0_1234, and over -NSDocumentRevisionsDebugMode together with its value YES, which alone
    // would be an unknown argument. A trailing -AppleLanguages with nothing after it is no error
    // either.
    const std::vector<std::string> args = {"--home",
                                           "/h",
                                           "--package",
                                           "/p",
                                           "-psn_0_1234",
                                           "--background-qos",
                                           "-NSDocumentRevisionsDebugMode",
                                           "YES",
                                           "--port",
                                           "1",
                                           "--port",
                                           "7001",
                                           "--image-port",
                                           "+7002",
                                           "--audio-engine-port",
                                           "7003",
                                           "--trash-dir",
                                           "/t",
                                           "--agent-dir",
                                           "/a",
                                           "--label",
                                           "-x",
                                           "--login-item",
                                           "dry",
                                           "--background-qos",
                                           "-AppleLanguages"};
    // The environment is empty and this bundle has no outer app. Neither is an error here, because
    // --home and --package supply what would otherwise be derived from them.
    const auto result = parse(args, {}, "/opt/somewhere/Engine.app");
    ASSERT_TRUE(result) << errorText(result);
    const auto &c = result.value();
    EXPECT_EQ(c.dataRoot, "/h/.local/share/Tavolune");
    EXPECT_EQ(c.cacheRoot, "/h/.cache/com.tavolune.app.engine");
    EXPECT_EQ(c.outerApp, std::nullopt);
    // Moves with --package although --uv is not given: the package /p replaces the outer app's one
    // as the base.
    EXPECT_EQ(c.uv, "/p/backend/vendor/bin/uv");
    EXPECT_EQ(c.driverScript, "/p/backend/scripts/install/linux_setup.py");
    // --port appears twice, with 1 and then 7001, and the later value wins.
    EXPECT_EQ(c.port, 7001);
    EXPECT_EQ(c.imagePort, 7002);
    EXPECT_EQ(c.audioEnginePort, 7003);
    EXPECT_EQ(c.trashDir, "/t");
    EXPECT_EQ(c.agentDir, "/a");
    // A flag that needs a value takes the next word even if it starts with a dash, so -x is a
    // label here and not a flag.
    EXPECT_EQ(c.legacyLabel, "-x");
    EXPECT_EQ(c.loginItemMode, LoginItemMode::Dry);
    EXPECT_TRUE(c.backgroundQoS);
    // The list is kept exactly as given, with the skipped words and the repeated flags.
    EXPECT_EQ(c.arguments, args);
}

// The rows also fix which error wins. In "--home --data-root /d", --home swallows --data-root as
// its value, which leaves /d as a stray word. The scan reports that as unknownFlag before the
// relative home is looked at; without /d the same home gives notAbsolute.
TEST(HelperConfig, BadCommandLinesGiveTheExactError)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> args;
        HelperConfig::Environment env;
        std::string bundle;
        // The complete error text. It names the flag and the value, so it also shows which of
        // several inputs was rejected.
        std::string text;
    };
    const HelperConfig::Environment home = {{"HOME", "/home/ana"}};
    const std::vector<Case> cases = {
        {"no HOME", {}, {}, kHelper, "noHome"},
        {"empty HOME", {}, {{"HOME", ""}}, kHelper, "noHome"},
        {"relative HOME", {}, {{"HOME", "home/ana"}}, kHelper, "notAbsolute(flag: \"HOME\", value: \"home/ana\")"},
        {"relative --home wins over HOME",
         {"--home", "rel"},
         home,
         kHelper,
         "notAbsolute(flag: \"--home\", value: \"rel\")"},
        {"--home takes the next flag as its value",
         {"--home", "--data-root", "/d"},
         home,
         kHelper,
         "unknownFlag(\"/d\")"},
        {"--home then --data-root as value",
         {"--home", "--data-root"},
         home,
         kHelper,
         "notAbsolute(flag: \"--home\", value: \"--data-root\")"},
        {"relative data root",
         {"--data-root", "data"},
         home,
         kHelper,
         "notAbsolute(flag: \"--data-root\", value: \"data\")"},
        {"empty path", {"--cache-root", ""}, home, kHelper, "notAbsolute(flag: \"--cache-root\", value: \"\")"},
        {"relative driver",
         {"--driver", "./d.py"},
         home,
         kHelper,
         "notAbsolute(flag: \"--driver\", value: \"./d.py\")"},
        {"relative trash",
         {"--trash-dir", "~/.Trash"},
         home,
         kHelper,
         "notAbsolute(flag: \"--trash-dir\", value: \"~/.Trash\")"},
        {"no outer app", {}, home, "/opt/Engine.app", "noOuterApp(\"/opt/Engine.app\")"},
        {"port 0", {"--control-port", "0"}, home, kHelper, "badPort(flag: \"--control-port\", value: \"0\")"},
        {"port 65536",
         {"--control-port", "65536"},
         home,
         kHelper,
         "badPort(flag: \"--control-port\", value: \"65536\")"},
        {"port word", {"--control-port", "http"}, home, kHelper, "badPort(flag: \"--control-port\", value: \"http\")"},
        {"port empty", {"--control-port", ""}, home, kHelper, "badPort(flag: \"--control-port\", value: \"\")"},
        {"port with blank", {"--port", " 80"}, home, kHelper, "badPort(flag: \"--port\", value: \" 80\")"},
        {"port beyond 64 bits",
         {"--image-port", "99999999999999999999"},
         home,
         kHelper,
         "badPort(flag: \"--image-port\", value: \"99999999999999999999\")"},
        {"negative port",
         {"--audio-engine-port", "-1"},
         home,
         kHelper,
         "badPort(flag: \"--audio-engine-port\", value: \"-1\")"},
        {"unknown flag", {"--verbose"}, home, kHelper, "unknownFlag(\"--verbose\")"},
        {"positional", {"extra"}, home, kHelper, "unknownFlag(\"extra\")"},
        {"flag=value", {"--port=8080"}, home, kHelper, "unknownFlag(\"--port=8080\")"},
        {"value flag last", {"--port"}, home, kHelper, "missingValue(\"--port\")"},
        {"label last", {"--label"}, home, kHelper, "missingValue(\"--label\")"},
        {"empty label", {"--label", ""}, home, kHelper, "missingValue(\"--label\")"},
        {"login item case", {"--login-item", "LIVE"}, home, kHelper, "unknownFlag(\"--login-item LIVE\")"},
        // The scan stops at the first failure, before any value is checked.
        {"scan before derive", {"--port", "0", "--nope"}, home, kHelper, "unknownFlag(\"--nope\")"},
        {"quote in a value is escaped",
         {"--data-root", "a\"b"},
         home,
         kHelper,
         "notAbsolute(flag: \"--data-root\", value: \"a\\\"b\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the real parse and not the shorthand, as the rows vary the environment and the
        // bundle too.
        EXPECT_EQ(errorText(HelperConfig::parse(c.args, c.env, c.bundle)), c.text);
    }
}

TEST(HelperConfig, PortsAcceptASignedDecimalInRange)
{
    // The lower and upper ends of the range are 1 and 65535. A leading plus is allowed, and
    // leading zeros do not switch to octal: 007 is 7.
    for (const auto &[text, value] :
         std::vector<std::pair<std::string, int>>{{"+8080", 8080}, {"1", 1}, {"65535", 65535}, {"007", 7}}) {
        SCOPED_TRACE(text);
        const auto result = parse({"--control-port", text});
        ASSERT_TRUE(result) << errorText(result);
        EXPECT_EQ(result.value().controlPort, value);
    }
}

// None of these paths has to exist: the answer comes from the text after it is tidied. Doubled
// slashes, "." and a trailing slash drop out, and "/x/y/../A.app" becomes "/x/A.app" before the
// folders are compared.
TEST(BundleLayout, OuterAppLooksAtThePathOnly)
{
    struct Case
    {
        std::string helper;
        // Empty when a folder name or its order differs, when either end lacks .app, or when
        // nothing stands above Contents.
        std::optional<std::string> outer;
    };
    const std::vector<Case> cases = {
        {"/Applications/A.app/Contents/Library/LoginItems/B.app", "/Applications/A.app"},
        {"/Applications/A.app/Contents/Library/LoginItems/B.app/", "/Applications/A.app"},
        {"//Applications//A.app/Contents/./Library/LoginItems/B.app", "/Applications/A.app"},
        {"/x/y/../A.app/Contents/Library/LoginItems/B.app", "/x/A.app"},
        {"/A.app/Contents/Library/LoginItems/B.app", "/A.app"},
        {"/Applications/A/Contents/Library/LoginItems/B.app", std::nullopt},
        {"/Applications/A.app/Contents/Library/Helpers/B.app", std::nullopt},
        {"/Applications/A.app/Library/Contents/LoginItems/B.app", std::nullopt},
        {"/Applications/A.app/Contents/Library/LoginItems/B", std::nullopt},
        {"/Contents/Library/LoginItems/B.app", std::nullopt},
        {"B.app", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.helper);
        EXPECT_EQ(BundleLayout::outerApp(c.helper), c.outer);
    }
}

TEST(BundleLayout, TheBundleOfAnExecutableIsAboveContentsMacOS)
{
    EXPECT_EQ(bundleOfExecutable("/A.app/Contents/Library/LoginItems/B.app/Contents/MacOS/morvant"),
              "/A.app/Contents/Library/LoginItems/B.app");
    // Outside a Contents/MacOS folder the executable's own folder is taken as the bundle, as in a
    // plain build folder.
    EXPECT_EQ(bundleOfExecutable("/build/app/morvant"), "/build/app");
}

TEST(BundleIdentity, ReadsTheVersionTextsOfInfoPlist)
{
    QTemporaryDir dir;
    // An ASSERT in this lambda leaves the lambda alone, not the test. A bundle that could not be
    // written then shows up in the reads below.
    const auto writePlist = [&](const QString &bundle, const QByteArray &body) {
        QDir().mkpath(dir.filePath(bundle + "/Contents"));
        QFile file(dir.filePath(bundle + "/Contents/Info.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    };
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // The nested dictionary holds a CFBundleVersion of 9 ahead of the real one. The expected
    // "1.2.3 (45)" shows that keys below the top level are not taken.
    writePlist("Full.app", head
                               + "<dict><key>CFBundleShortVersionString</key><string>1.2.3</string>"
                                 "<key>Nested</key><dict><key>CFBundleVersion</key><string>9</string></dict>"
                                 "<key>CFBundleVersion</key><string>45</string></dict></plist>");
    // The build number is an integer element here, not a string, so it counts as absent and the
    // version text shows "?" in its place.
    writePlist("NoBuild.app", head
                                  + "<dict><key>CFBundleShortVersionString</key><string>1.2.3</string>"
                                    "<key>CFBundleVersion</key><integer>45</integer></dict></plist>");
    writePlist("Array.app", head + "<array><string>1</string></array></plist>");
    // The string element is left open, so this is not well-formed XML. The version inside it must
    // not be used.
    writePlist("Broken.app", head + "<dict><key>CFBundleVersion</key><string>1</dict>");
    // A bundle folder without an Info.plist, as opposed to Missing.app, for which there is no
    // folder at all.
    QDir().mkpath(dir.filePath("Empty.app"));

    const std::string root = dir.path().toStdString();
    const auto full = BundleIdentity::read(root + "/Full.app");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version, "1.2.3 (45)");
    EXPECT_EQ(full->path, root + "/Full.app");
    // The word struct is needed because the function stat has the same name.
    struct stat st
    {};
    ASSERT_EQ(::stat((root + "/Full.app").c_str(), &st), 0);
    // The inode identifies the folder itself, which the path alone cannot do once another folder
    // takes its place.
    EXPECT_EQ(full->inode, st.st_ino);
    EXPECT_EQ(BundleIdentity::read(root + "/NoBuild.app")->version, "1.2.3 (?)");
    for (const char *absent : {"/Array.app", "/Broken.app", "/Empty.app", "/Missing.app"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(BundleIdentity::read(root + absent));
    }
}
