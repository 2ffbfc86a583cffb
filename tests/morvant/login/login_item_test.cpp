/*
 * Checks how the login item is brought in line with the user's choice and with the helper that is
 * running now. The decision is tested alone as a table over status, choice, stored record and
 * current identity. Carrying it out is tested against a dry run and a scripted service, with the
 * log file read back to see what was noted. The last tests use the real autostart entry and the
 * identity reader on files in a temporary directory, so nothing outside it is touched.
 */
#include "core/files/helper_log.h"
#include "core/login/login_item.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// A service whose status and failures the test sets; it records the calls.
class ScriptedService final : public LoginItemService
{
public:
    [[nodiscard]] LoginItemStatus status() const override { return statusNow; }
    std::optional<std::string> registerItem() override
    {
        // The call is recorded before the outcome is chosen, so a refused attempt shows up in
        // `calls` as well. A refusal leaves the status as it was.
        calls.push_back("register");
        if (registerFails)
            return "register refused";
        statusNow = LoginItemStatus::Enabled;
        return std::nullopt;
    }
    std::optional<std::string> unregisterItem() override
    {
        calls.push_back("unregister");
        // The status changes even when the call is set to fail. That lets a test pair any error
        // with any later status, for example a refusal after which the item is gone all the same.
        statusNow = afterUnregister;
        return unregisterFails ? std::optional<std::string>("unregister refused") : std::nullopt;
    }
    void openSystemSettings() override {}

    LoginItemStatus statusNow = LoginItemStatus::NotRegistered;
    // The status that `unregisterItem()` leaves behind. Setting it to Enabled plays a system that
    // goes on listing the item.
    LoginItemStatus afterUnregister = LoginItemStatus::NotRegistered;
    bool registerFails = false;
    bool unregisterFails = false;
    std::vector<std::string> calls;
};

// The identity of the running helper: path, version and inode. The `matching` records below repeat
// the 77 by hand, so the two must be changed together or the matching cases stop matching.
const HelperIdentity kCurrent{"/A.app/B.app", "2.4.1 (311)", 77};

} // namespace

TEST(LoginItemReconciler, DecidesByStatusChoiceAndRecord)
{
    using S = LoginItemStatus;
    using A = LoginItemAction;
    const HelperStateFile matching{1, kCurrent.path, kCurrent.version, true, std::nullopt, 77};
    HelperStateFile otherVersion = matching;
    otherVersion.helperVersion = "2.4.0 (300)";
    HelperStateFile noInode = matching;
    noInode.helperInode.reset();
    struct Case
    {
        const char *name;
        S status;
        bool desired;
        std::optional<HelperStateFile> record;
        HelperIdentity current;
        A action;
    };
    HelperIdentity unknownInode = kCurrent;
    unknownInode.inode.reset();
    // With the choice off, only a listed item is unregistered; one that is not found needs
    // nothing. With it on, an enabled item is registered again when the record is absent or
    // differs, but one waiting for approval with a matching record is left alone. The last two
    // rows differ only in the current inode: if it cannot be read there is nothing to compare and
    // nothing is done, while a known inode against a record without one counts as a difference.
    const Case cases[] = {
        {"unavailable", S::Unavailable, true, std::nullopt, kCurrent, A::None},
        {"off while listed", S::RequiresApproval, false, matching, kCurrent, A::Unregister},
        {"off while not found", S::NotFound, false, matching, kCurrent, A::None},
        {"on, matching, not registered", S::NotRegistered, true, matching, kCurrent, A::Register},
        {"on, enabled, another version", S::Enabled, true, otherVersion, kCurrent, A::ReRegister},
        {"on, enabled, no record", S::Enabled, true, std::nullopt, kCurrent, A::ReRegister},
        {"on, needs approval, matching", S::RequiresApproval, true, matching, kCurrent, A::None},
        {"on, current inode unknown", S::Enabled, true, noInode, unknownInode, A::None},
        {"on, record without inode", S::Enabled, true, noInode, kCurrent, A::ReRegister},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoginItemReconciler::decide(c.status, c.desired, c.record, c.current), c.action);
    }
}

TEST(LoginItemReconciler, CarriesOutAndLogsWithTheDryPrefix)
{
    QTemporaryDir dir;
    HelperLog log(dir.filePath("log").toStdString(), false);
    // The dry run starts as not registered and keeps a status of its own, so after the register
    // below it reports Enabled, as a real service would.
    DryRunLoginItem dry(log, LoginItemStatus::NotRegistered);
    const HelperStateFile matching{1, kCurrent.path, kCurrent.version, true, std::nullopt, 77};
    EXPECT_EQ(LoginItemReconciler::reconcile(dry, matching, kCurrent, true, log), LoginItemAction::Register);
    EXPECT_EQ(dry.status(), LoginItemStatus::Enabled);
    QFile file(dir.filePath("log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Trimming removes the final line break; with it the split would end in an empty string and
    // `last()` would not be the last message. Only the end of that line is compared, so whatever
    // the log writes in front does not matter.
    const QStringList lines = QString::fromUtf8(file.readAll()).trimmed().split('\n');
    EXPECT_TRUE(lines.last().endsWith("INFO login-item dry: status after register: enabled"))
        << lines.last().toStdString();

    // A failing unregister before a re-register is only noted; a failing register is an error.
    ScriptedService service;
    service.statusNow = LoginItemStatus::Enabled;
    service.afterUnregister = LoginItemStatus::Enabled;
    service.unregisterFails = true;
    service.registerFails = true;
    EXPECT_EQ(LoginItemReconciler::reconcile(service, std::nullopt, kCurrent, true, log), LoginItemAction::ReRegister);
    // The order matters, and so does the second entry: the register is still attempted after the
    // unregister was refused.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"unregister", "register"}));
    // The first `readAll()` left the position at what was then the end of the file. Going back
    // makes the text hold the whole log, including the lines written since.
    file.seek(0);
    const std::string text = file.readAll().toStdString();
    EXPECT_NE(text.find("INFO login-item: unregister before re-register: unregister refused (ignored)"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR login-item: reRegister failed: register refused"), std::string::npos);
}

TEST(LoginItemReconciler, UnregisterResults)
{
    QTemporaryDir dir;
    HelperLog log(dir.filePath("log").toStdString(), false);
    using S = LoginItemStatus;
    struct Case
    {
        const char *name;
        S before;
        S after;
        bool fails;
        std::string result;
    };
    // The status read afterwards weighs more than the error: a failing call after which the item
    // is gone still counts as unregistered. An error is reported as failed only when the item is
    // still listed, and being still listed without an error has a result of its own.
    const Case cases[] = {
        {"not found, then gone", S::NotFound, S::NotRegistered, false, "unregistered(status: notRegistered)"},
        {"still enabled", S::Enabled, S::Enabled, false, "stillListed(status: enabled)"},
        {"failing, gone after", S::Enabled, S::NotRegistered, true, "unregistered(status: notRegistered)"},
        {"failing, still listed", S::Enabled, S::Enabled, true,
         "failed(status: enabled, reason: \"unregister refused\")"},
        {"not registered", S::NotRegistered, S::NotRegistered, false, "unregistered(status: notRegistered)"},
        {"unavailable", S::Unavailable, S::Unavailable, false, "skipped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService service;
        service.statusNow = c.before;
        service.afterUnregister = c.after;
        service.unregisterFails = c.fails;
        EXPECT_EQ(LoginItemReconciler::unregister(service, log, "removal").text(), c.result);
        // An item that is already not registered, or a service that is unavailable, must not be
        // called at all, though the first still reports unregistered. NotFound does lead to a
        // call.
        EXPECT_EQ(service.calls.size(), c.before == S::NotRegistered || c.before == S::Unavailable ? 0u : 1u);
    }
}

TEST(AutostartLoginItem, WritesAQuotedEntryAtomicallyAndRemovesIt)
{
    QTemporaryDir dir;
    // The path holds each character that needs care in the Exec line: blank, double quote, dollar,
    // backtick, backslash and percent. The single backslash before `y` ends up as four in the
    // file, since quoting makes it two and the string escape doubles both.
    const std::string executable = "/opt/Tavolune Engine.app/Contents/MacOS/mor\"v$ant`x\\y 100%";
    AutostartLoginItem item(dir.path().toStdString(), executable);
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    EXPECT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::Enabled);
    EXPECT_EQ(item.entryPath(), dir.filePath(".config/autostart/com.tavolune.app.engine.desktop").toStdString());
    QFile file(QString::fromStdString(item.entryPath()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    // Quoting first (\", \$, \`, \\), then the string escape doubles every backslash, and % doubles.
    EXPECT_NE(text.find("Exec=\"/opt/Tavolune Engine.app/Contents/MacOS/mor\\\\\"v\\\\$ant\\\\`x\\\\\\\\y 100%%\"\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    // Hidden files are counted too, so a temporary file left behind by the atomic write would make
    // this 2.
    EXPECT_EQ(QDir(dir.filePath(".config/autostart")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    EXPECT_EQ(item.unregisterItem(), std::nullopt); // nothing there: still fine
}

TEST(HelperIdentity, ReadsVersionsWithQuestionMarksForWhatIsMissing)
{
    QTemporaryDir dir;
    // Opening a file for writing does not create missing directories, so the bundle folders have
    // to exist first.
    QDir().mkpath(dir.filePath("B.app/Contents"));
    QFile plist(dir.filePath("B.app/Contents/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                "<string>2.4.1</string></dict></plist>");
    // Closing flushes the buffered text to disk; before that, the reader below could find an empty
    // file.
    plist.close();
    const auto identity = HelperIdentity::current(dir.filePath("B.app").toStdString());
    // The plist gives a short version and no build number, so only the part in brackets turns into
    // a question mark.
    EXPECT_EQ(identity.version, "2.4.1 (?)");
    EXPECT_TRUE(identity.inode.has_value());
    // A path that does not exist is no error: both parts of the version become question marks and
    // the inode stays empty.
    const auto missing = HelperIdentity::current(dir.filePath("none.app").toStdString());
    EXPECT_EQ(missing.version, "? (?)");
    EXPECT_FALSE(missing.inode.has_value());
}
