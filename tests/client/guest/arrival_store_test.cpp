/*
 * Checks that the arrival store keeps the chosen role, the resolved mark and a pending device
 * approval in the preferences, and that it drops stored values it cannot use. Within a test, one
 * preferences file, one virtual clock and one log capture are shared, and each call to loaded()
 * builds a new store over them, much like an app restart. Most cases write or change the
 * preferences, load a store, and then compare what the store reports with what is left under the
 * key. The last test looks at the approval's text and JSON forms without a store.
 */
#include "kit/log/iso_time.h"
#include "kit/preferences.h"
#include "state/guest/arrival_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Keeps the reported stages in the order they arrive, so a test can check the sequence as well as
// the content.
class RecordingFirstContact final : public FirstContactRecorder
{
public:
    std::vector<std::pair<FirstContactStage, std::optional<ArrivalRole>>> stages;
    void record(FirstContactStage stage, std::optional<ArrivalRole> role) override { stages.emplace_back(stage, role); }
};

class ArrivalStoreTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    QTemporaryDir dir;
    // Uses the path of `dir`, so it must be declared after it. Members are destroyed in reverse,
    // which means the preferences are gone before the folder is removed.
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    RecordingFirstContact firstContact;

    // Each call makes a separate store that knows only what the preferences hold. The store points
    // to the fixture's recorder, so stages from several stores in one test collect in the same
    // list.
    std::unique_ptr<ArrivalStore> loaded()
    {
        auto store = std::make_unique<ArrivalStore>(prefs, clock, &firstContact);
        store->load();
        return store;
    }
    // Writes the stored form directly, bypassing the store. `approval` is inserted as raw JSON
    // without quotes, so a case can pass something that is not a map. The time is now minus `age`,
    // so a negative age lies in the future.
    void storeApproval(const char *approval, std::chrono::seconds age)
    {
        prefs.setString(ArrivalStore::kPendingApprovalKey,
                        QStringLiteral(R"({"approval":%1,"at":"%2"})")
                            .arg(QString::fromUtf8(approval), formatIsoUtc(clock.now() - age)));
    }
    // Matches the whole summary text exactly, so rewording a log message in the store means
    // changing it here too.
    [[nodiscard]] bool logged(const char *summary) const
    {
        for (const json::object &record : logs.records("arrival"))
            if (jsonQString(record, "summary") == QString::fromUtf8(summary))
                return true;
        return false;
    }
};

} // namespace

TEST_F(ArrivalStoreTest, LoadsWhatWasChosen)
{
    {
        // The inner block destroys the first store before the second is loaded, so the role can
        // only have come from the preferences.
        auto store = loaded();
        EXPECT_TRUE(store->loaded());
        EXPECT_EQ(store->role(), std::nullopt);
        EXPECT_FALSE(store->resolved());
        store->choose(ArrivalRole::Remote);
        store->markResolved();
    }
    auto again = loaded();
    EXPECT_EQ(again->role(), ArrivalRole::Remote);
    EXPECT_TRUE(again->resolved());
    // The first load reports FirstOpen without a role, and choose() then reports the role. Their
    // positions in the list prove the order.
    EXPECT_EQ(firstContact.stages.front(), std::pair(FirstContactStage::FirstOpen, std::optional<ArrivalRole>()));
    EXPECT_EQ(firstContact.stages[1], std::pair(FirstContactStage::Role, std::optional(ArrivalRole::Remote)));

    // Starting over has to remove the stored key as well as the value in memory, which the new
    // store on the last line confirms.
    again->startOver();
    EXPECT_FALSE(prefs.containsKey(ArrivalStore::kRoleKey));
    EXPECT_EQ(loaded()->role(), std::nullopt);
}

TEST_F(ArrivalStoreTest, AnUnknownStoredRoleIsAskedAgain)
{
    // The stored names are lower case, as in "join", so "Host" with a capital letter does not
    // match. The store removes it, and the next start does not meet it again.
    prefs.setString(ArrivalStore::kRoleKey, QStringLiteral("Host"));
    auto store = loaded();
    EXPECT_EQ(store->role(), std::nullopt);
    EXPECT_FALSE(prefs.containsKey(ArrivalStore::kRoleKey));
    EXPECT_TRUE(logged("unknown persisted arrival role — asking again"));
}

TEST_F(ArrivalStoreTest, MarkResolvedWritesOnce)
{
    auto store = loaded();
    int changes = 0;
    int writes = 0;
    // The counters are connected after loading, so nothing that load() does is counted. The second
    // markResolved() must cause neither a signal nor a write.
    QObject::connect(store.get(), &ArrivalStore::changed, [&] { ++changes; });
    QObject::connect(&prefs, &Preferences::changed, [&] { ++writes; });
    store->markResolved();
    store->markResolved();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(writes, 1);
}

TEST_F(ArrivalStoreTest, APendingApprovalLivesSixHundredSeconds)
{
    struct Case
    {
        const char *name;
        const char *approval;
        std::chrono::seconds age;
        std::optional<DeviceApproval> pending;
        const char *log; ///< empty when nothing is logged
    };
    const DeviceApproval withSecret{QStringLiteral("ABCD-1234"), QStringLiteral("inst-1"), QStringLiteral("sekrit")};
    const DeviceApproval noSecret{QStringLiteral("ABCD-1234"), QStringLiteral("inst-1"), std::nullopt};
    // The limit is inclusive: 600 s is kept and 601 s is dropped. A time in the future is kept
    // too. A secret of the wrong type costs only the secret, while an empty code or a value that
    // is not a map costs the whole approval.
    const Case cases[] = {
        {"fresh", R"({"u":"ABCD-1234","h":"inst-1","s":"sekrit"})", 10s, withSecret, ""},
        {"exactly 600 s", R"({"u":"ABCD-1234","h":"inst-1","s":"sekrit"})", 600s, withSecret, ""},
        {"in the future", R"({"u":"ABCD-1234","h":"inst-1"})", -30s, noSecret, ""},
        {"secret not a text", R"({"u":"ABCD-1234","h":"inst-1","s":5})", 1s, noSecret, ""},
        {"601 s", R"({"u":"ABCD-1234","h":"inst-1"})", 601s, std::nullopt, "pending device approval expired — dropped"},
        {"empty code", R"({"u":"","h":"inst-1"})", 1s, std::nullopt, "unreadable pending device approval — dropped"},
        {"not a map", R"("ABCD")", 1s, std::nullopt, "unreadable pending device approval — dropped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the key each time, so no case depends on what the one before it left behind.
        storeApproval(c.approval, c.age);
        auto store = loaded();
        EXPECT_EQ(store->pendingApproval(), c.pending);
        // A dropped approval must also be gone from the preferences, not just hidden by the store.
        EXPECT_EQ(prefs.containsKey(ArrivalStore::kPendingApprovalKey), c.pending.has_value());
        // Reads the first character, which is the terminator for an empty text, so those cases
        // make no log check.
        if (*c.log) {
            EXPECT_TRUE(logged(c.log));
        }
    }
    // Here the approval is fine but its time cannot be read, so its age is unknown and it is
    // dropped. The next value is not JSON at all and ends the same way.
    prefs.setString(ArrivalStore::kPendingApprovalKey, QStringLiteral(R"({"approval":{"u":"A","h":"B"},"at":"noon"})"));
    EXPECT_EQ(loaded()->pendingApproval(), std::nullopt);
    prefs.setString(ArrivalStore::kPendingApprovalKey, QStringLiteral("{not json"));
    EXPECT_EQ(loaded()->pendingApproval(), std::nullopt);
    EXPECT_FALSE(prefs.containsKey(ArrivalStore::kPendingApprovalKey));
}

TEST_F(ArrivalStoreTest, OnlyTheSameApprovalIsCleared)
{
    storeApproval(R"({"u":"C1","h":"H1","s":"S1"})", 5s);
    auto store = loaded();
    const DeviceApproval pending{QStringLiteral("C1"), QStringLiteral("H1"), QStringLiteral("S1")};
    ASSERT_EQ(store->pendingApproval(), pending);
    // Each of these differs from the pending approval in one field: no secret, another secret,
    // another code. None may clear it, so finishing with an outdated approval cannot remove a
    // newer one.
    for (const DeviceApproval &other :
         {DeviceApproval{QStringLiteral("C1"), QStringLiteral("H1"), std::nullopt},
          DeviceApproval{QStringLiteral("C1"), QStringLiteral("H1"), QStringLiteral("S2")},
          DeviceApproval{QStringLiteral("C2"), QStringLiteral("H1"), QStringLiteral("S1")}}) {
        store->clearPendingApproval(other);
        EXPECT_EQ(store->pendingApproval(), pending);
    }
    store->clearPendingApproval(pending);
    EXPECT_EQ(store->pendingApproval(), std::nullopt);
    EXPECT_FALSE(prefs.containsKey(ArrivalStore::kPendingApprovalKey));
}

TEST(DeviceApproval, TextAndJsonForms)
{
    const DeviceApproval approval{QStringLiteral("C1"), QStringLiteral("H1"), QStringLiteral("join-secret")};
    // The text form shows whether there is a secret but not the secret itself. The JSON form below
    // does contain it, because it has to survive being stored and read back.
    EXPECT_EQ(approval.text(), QStringLiteral("DeviceApproval(userCode: C1, hostInstallId: H1, secret: <redacted>)"));
    EXPECT_EQ(DeviceApproval({QStringLiteral("C1"), QStringLiteral("H1"), std::nullopt}).text(),
              QStringLiteral("DeviceApproval(userCode: C1, hostInstallId: H1, secret: none)"));
    // Compares the exact text, so the short key names and their order are part of the check.
    EXPECT_EQ(encodeJson(approval.toJson()), R"({"u":"C1","h":"H1","s":"join-secret"})");
    EXPECT_EQ(DeviceApproval::fromJson(approval.toJson()), approval);
    EXPECT_EQ(arrivalRoleNamed(QStringLiteral("waiting")), ArrivalRole::Waiting);
    EXPECT_EQ(arrivalRoleName(ArrivalRole::Join), QStringLiteral("join"));
}
