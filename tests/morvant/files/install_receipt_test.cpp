/*
 * Checks how an installation is recognised and how repeated exits are answered. Receipt and
 * PackageManifest are read from JSON files in a folder, and decideSetupKind compares the two to
 * choose between first launch, update and check. The file tests write real files into temporary
 * folders, while the decision tests build their values directly. RestartPolicy stands apart: it
 * takes the time of an exit as an argument, so its tests need no waiting.
 */
#include "core/engine/restart_policy.h"
#include "core/files/install_receipt.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A temporary folder that is deleted with the object, so it has to outlive the load that reads
// from it.
struct Folder
{
    QTemporaryDir dir;
    // Initialised from dir, so dir must stay declared before it: members are set up in the order
    // of their declaration.
    std::string path = dir.path().toStdString();
    // A failed ASSERT in here leaves this function but not the calling test, which then goes on
    // with the file missing.
    void write(const char *name, const std::string &bytes)
    {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
};

// The folder is gone when this returns, so the result is checked without its file.
Expected<std::optional<Receipt>, ReceiptError> receiptFrom(const std::string &bytes)
{
    Folder folder;
    folder.write("install-receipt.json", bytes);
    return Receipt::load(folder.path);
}

} // namespace

TEST(Receipt, ReadsWhatTheDriverWroteAndToleratesTheRest)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        Receipt expected;
    };
    // Apart from version, a field of the wrong type counts as absent rather than as an error. With
    // "schema": "2" the text is not taken as a number and the schema becomes 1, the same as when
    // the key is missing. For start_at_login, both a plain boolean and an object with a boolean
    // "enabled" are understood; a 1 or a "yes" leaves it unknown, which is not the same as false.
    const std::vector<Case> cases = {
        {"full",
         R"({"schema": 3, "version": "1.2", "source_commit": "abc", "app": "/A.app", "start_at_login": {"enabled": false}, "x": 1})",
         {3, "1.2", "abc", "/A.app", false}},
        {"boolean start",
         R"({"version": "1.2", "start_at_login": true})",
         {1, "1.2", std::nullopt, std::nullopt, true}},
        {"number start",
         R"({"version": "1.2", "start_at_login": 1})",
         {1, "1.2", std::nullopt, std::nullopt, std::nullopt}},
        {"string enabled",
         R"({"version": "1.2", "start_at_login": {"enabled": "yes"}})",
         {1, "1.2", std::nullopt, std::nullopt, std::nullopt}},
        {"odd types",
         R"({"schema": "2", "version": "1.2", "source_commit": 5, "app": null})",
         {1, "1.2", std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = receiptFrom(c.bytes);
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result.value(), c.expected);
    }
}

TEST(Receipt, AbsentFileIsNoReceiptAndABadOneIsAnError)
{
    Folder empty;
    EXPECT_EQ(Receipt::load(empty.path).value(), std::nullopt);
    // Two rules in order: the text must be a JSON object, then it must hold a string version. A
    // version of 2 is therefore reported as no version, just like the empty object.
    for (const auto &[bytes, suffix] :
         std::vector<std::pair<std::string, std::string>>{{"", " is not a JSON object"},
                                                          {"[1]", " is not a JSON object"},
                                                          {"{", " is not a JSON object"},
                                                          {R"({"version": 2})", " has no version"},
                                                          {"{}", " has no version"}}) {
        SCOPED_TRACE(bytes);
        Folder folder;
        folder.write("install-receipt.json", bytes);
        const auto result = Receipt::load(folder.path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ReceiptError::invalid(folder.path + "/install-receipt.json" + suffix));
    }
    Folder unreadable;
    QDir().mkpath(unreadable.dir.filePath("install-receipt.json")); // a folder cannot be read as a file
    const auto result = Receipt::load(unreadable.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ReceiptError::Kind::Unreadable);
    // The rest of the text gives the reason for the failed read, so the test pins down just the
    // path in front of it.
    EXPECT_TRUE(result.error().text.starts_with(unreadable.path + "/install-receipt.json: "));
}

TEST(PackageManifest, NeedsAStringVersion)
{
    Folder good;
    good.write("manifest.json", R"({"version": "1.0.0", "source_commit": "abc", "other": true})");
    EXPECT_EQ(PackageManifest::load(good.path).value(), (PackageManifest{"1.0.0", "abc"}));
    Folder missing;
    // Unlike a receipt, a manifest that does not exist is an error.
    EXPECT_EQ(PackageManifest::load(missing.path).error(),
              ReceiptError::unreadable(missing.path + "/manifest.json: No such file or directory"));
    // Text that is not an object gets the same "has no version" error here, where a receipt would
    // report the two apart.
    for (const char *bytes : {"", "[]", R"({"version": null})"}) {
        SCOPED_TRACE(bytes);
        Folder bad;
        bad.write("manifest.json", bytes);
        EXPECT_EQ(PackageManifest::load(bad.path).error(),
                  ReceiptError::invalid(bad.path + "/manifest.json has no version"));
    }
}

TEST(SetupKind, ReceiptAgainstManifest)
{
    const auto receipt = [](std::string v, std::optional<std::string> c) {
        return Receipt{1, std::move(v), std::move(c), {}, {}};
    };
    const auto manifest = [](std::string v, std::optional<std::string> c) {
        return PackageManifest{std::move(v), std::move(c)};
    };
    struct Case
    {
        const char *name;
        std::optional<Receipt> r;
        std::optional<PackageManifest> m;
        SetupKind kind;
    };
    // A missing receipt decides first, with or without a manifest. After that a missing manifest
    // leaves nothing to compare with, so the answer is Check. An update needs a difference in
    // version or commit, and a commit known on one side alone counts as a difference, while two
    // unknown commits count as equal.
    const std::vector<Case> cases = {
        {"no receipt", std::nullopt, manifest("1", "a"), SetupKind::FirstLaunch},
        {"no receipt, no manifest", std::nullopt, std::nullopt, SetupKind::FirstLaunch},
        {"no manifest", receipt("1", "a"), std::nullopt, SetupKind::Check},
        {"other version", receipt("1", "a"), manifest("2", "a"), SetupKind::Update},
        {"commit on one side", receipt("1", "a"), manifest("1", std::nullopt), SetupKind::Update},
        {"other commit", receipt("1", "a"), manifest("1", "b"), SetupKind::Update},
        {"same", receipt("1", "a"), manifest("1", "a"), SetupKind::Check},
        {"no commits", receipt("1", std::nullopt), manifest("1", std::nullopt), SetupKind::Check},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideSetupKind(c.r, c.m), c.kind);
    }
}

TEST(RestartPolicy, BacksOffAndGivesUpOnTheFifthExitIn600Seconds)
{
    // A fixed start keeps the test independent of the real clock; the cases give seconds after it.
    const WallTime t0 = WallTime(std::chrono::seconds(1'700'000'000));
    const auto at = [&](int s) { return t0 + std::chrono::seconds(s); };
    using D = RestartPolicy::Decision;
    struct Case
    {
        const char *name;
        std::vector<int> exits;
        std::vector<D> decisions;
    };
    // The delay doubles with the number of exits still in the window, this one included: 1, 2, 4,
    // 8, then give up at five. In the second case the exit at 700 drops those at 0 and 100, since
    // an age of exactly 600 is already out. That leaves 200, 300 and 700, three exits, so the
    // delay is 4. Exits that lie ahead of a clock that went back still count.
    const std::vector<Case> cases = {
        {"quick exits", {0, 1, 3, 7, 15}, {D::restart(1), D::restart(2), D::restart(4), D::restart(8), D::giveUpNow()}},
        {"old entries leave the window",
         {0, 100, 200, 300, 700},
         {D::restart(1), D::restart(2), D::restart(4), D::restart(8), D::restart(4)}},
        {"exactly 600 s old is gone", {0, 600}, {D::restart(1), D::restart(1)}},
        {"one exit every 600 s", {0, 600, 1200, 1800, 2400, 3000}, std::vector<D>(6, D::restart(1))},
        {"clock went back", {100, 50, 0}, {D::restart(1), D::restart(2), D::restart(4)}},
        {"after a give-up",
         {0, 1, 2, 3, 4, 5},
         {D::restart(1), D::restart(2), D::restart(4), D::restart(8), D::giveUpNow(), D::giveUpNow()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The policy remembers earlier exits, so a case needs a fresh one and its exits must be
        // fed in order.
        RestartPolicy policy;
        std::vector<D> seen;
        for (const int s : c.exits)
            seen.push_back(policy.recordFailure(at(s)));
        EXPECT_EQ(seen, c.decisions);
    }
}
