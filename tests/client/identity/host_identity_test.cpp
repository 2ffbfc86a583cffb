/*
 * Checks how HostIdentity remembers which id each host address answered with, and which id it
 * gives for logs. Answers go in through learn, pass the address and id rules tested first, and
 * come back through lastLearnedIdFor, rememberedAddresses or hostIdFor. Instances in the fixture
 * tests share one preferences file and one virtual clock, so a reload is simply a second instance
 * that calls load, and time moves by setNow. The captured console lets the tests count what is
 * reported as well as what is stored.
 */
#include "services/identity/host_identity.h"
#include "kit/log/dev_console.h"
#include "kit/preferences.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono;

namespace {

const QString kInstallId = QStringLiteral("a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d");
const QString kHostA = QStringLiteral("0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e");
const QString kHostB = QStringLiteral("0123456789abcdef0123456789abcdef");

// Pads i to 32 lower-case hex digits, a shape isUsableHostId accepts: 9 becomes thirty-one zeros
// and a 9, while 10 ends in "a".
QString hostIdNumber(int i)
{
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

class HostIdentityTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    // 1 December 2026, 09:00:00.000001 UTC. The odd microsecond exposes any rounding of the time
    // on its way through storage.
    VirtualClock clock{WallTime(sys_days{year{2026} / 12 / 1} + 9h + 1us)};
    HostIdentity hosts{preferences, clock};
    QStringList console;
    DevConsole::Sink previousConsole;

    void SetUp() override
    {
        // The sink captures this, so TearDown must put the old one back before console is
        // destroyed.
        previousConsole = DevConsole::setSink([this](const QString &line) { console << line; });
    }
    void TearDown() override { DevConsole::setSink(std::move(previousConsole)); }

    std::unique_ptr<HostIdentity> reloaded()
    {
        auto other = std::make_unique<HostIdentity>(preferences, clock);
        other->load();
        return other;
    }
};

} // namespace

TEST(HostIdentityRules, NormalizesAddresses)
{
    struct Case
    {
        const char *address;
        const char *normalized;
    };
    const Case cases[] = {
        {"ws://Studio.local:6789/", "studio.local:6789"},
        {"studio.local:6789", "studio.local:6789"},
        {"  HTTP://10.0.0.5:6789/path?q#f ", "10.0.0.5:6789"},
        {"//host:1?x", "host:1"},
        {"host#frag", "host"},
        {"9ws://odd", "9ws:"},
        {"   ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(HostIdentity::normalize(QString::fromLatin1(c.address)).toStdString(), c.normalized);
    }
}

TEST(HostIdentityRules, UsableHostIds)
{
    struct Case
    {
        const char *id;
        bool usable;
    };
    // Hyphenated and plain 32-digit ids both count if they are lower-case, and a leading c is fine
    // here, unlike in an install id. The newline rows catch a pattern anchored with $, which in
    // many regex engines also matches just before a final newline. The sentinels have the right
    // shape and are still refused, or a placeholder could be learned as a host.
    const Case cases[] = {
        {"0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e", true},
        {"c1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d", true},
        {"0123456789abcdef0123456789abcdef", true},
        {"0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E", false},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcdef\n", false},
        {"0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e\n", false},
        {"host-id-unavailable", false},
        {"a0000000-0000-0000-0000-000000000000", false},
        {"A0000000-0000-0000-0000-000000000000", false},
        {"b0000000-0000-0000-0000-000000000000", false},
        {"", false},
        {"studio", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(HostIdentity::isUsableHostId(QString::fromLatin1(c.id)), c.usable);
    }
}

TEST_F(HostIdentityTest, TheNinthAddressEvictsTheOldestAndTheOrderSurvivesAReload)
{
    for (int i = 1; i <= 8; ++i)
        hosts.learn(QStringLiteral("host%1:6789").arg(i), hostIdNumber(i));
    // The scheme and capitals normalize to host1:6789, so no ninth entry appears; host1 moves
    // behind host8 and leaves host2 as the oldest.
    hosts.learn(QStringLiteral("ws://HOST1:6789"), hostIdNumber(1)); // learning again makes it the newest
    hosts.learn(QStringLiteral("host9:6789"), hostIdNumber(9));

    const QStringList expected{"host3:6789", "host4:6789", "host5:6789", "host6:6789",
                               "host7:6789", "host8:6789", "host1:6789", "host9:6789"};
    EXPECT_EQ(hosts.rememberedAddresses(), expected);
    EXPECT_FALSE(hosts.lastLearnedIdFor(QStringLiteral("host2:6789")).has_value());
    EXPECT_EQ(console, QStringList{QStringLiteral(
                           "HostIdentity: remembering at most 8 hosts — forgetting host2:6789 (its next cold "
                           "reconnect logs the sentinel until the first reply lands)")});

    const auto other = reloaded();
    // Order is compared, not just content: a store that sorted its keys would bring host1 back
    // first, and a later eviction would drop the wrong address.
    EXPECT_EQ(other->rememberedAddresses(), expected);
    EXPECT_EQ(other->lastLearnedIdFor(QStringLiteral("host1:6789")), hostIdNumber(1));
}

TEST_F(HostIdentityTest, TrustLastsFourteenDaysToTheMicrosecond)
{
    hosts.learn(QStringLiteral("studio:6789"), kHostA);
    const WallTime learnedAt = clock.now();
    struct Case
    {
        const char *name;
        microseconds after;
        bool trusted;
    };
    // The limit is inclusive. Learned on 1 December at 09:00:00.000001, the id is still given on
    // 15 December at 09:00:00.000001 and is gone at 09:00:00.000002.
    const Case cases[] = {
        {"just learned", 0us, true},
        {"exactly 14 days", HostIdentity::kTrustWindow, true},
        {"1 us past", HostIdentity::kTrustWindow + 1us, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clock.setNow(learnedAt + c.after);
        EXPECT_EQ(hosts.lastLearnedIdFor(QStringLiteral("studio:6789")).has_value(), c.trusted);
        // The stored time keeps its microseconds, so a reload decides the same.
        EXPECT_EQ(reloaded()->lastLearnedIdFor(QStringLiteral("studio:6789")).has_value(), c.trusted);
        hosts.pointAt(QStringLiteral("studio:6789"));
        EXPECT_EQ(hosts.hostIdFor(QStringLiteral("real"), kInstallId) == kHostA, c.trusted);
    }
}

TEST_F(HostIdentityTest, HostIdForLogs)
{
    struct Case
    {
        const char *name;
        std::function<void(HostIdentity &)> arrange;
        QString installClass;
        QString hostId;
    };
    // For a remote target the learned id is given, even to an unpersisted install. After a failed
    // dial the id noted on joining takes its place, and with no such id the sentinel of the
    // install class does. An engine on this computer gives the install id itself, except that an
    // unpersisted install gives "host-id-indeterminate" instead.
    const Case cases[] = {
        {"nothing known, remote", [](HostIdentity &h) { h.pointAt(QStringLiteral("far:6789")); },
         QStringLiteral("real"), QStringLiteral("a0000000-0000-0000-0000-000000000000")},
        {"nothing known, synthetic", [](HostIdentity &) {}, QStringLiteral("synthetic"),
         QStringLiteral("b0000000-0000-0000-0000-000000000000")},
        {"engine on this computer", [](HostIdentity &h) { h.setTargetIsThisDevice(true); }, QStringLiteral("real"),
         kInstallId},
        {"unpersisted install", [](HostIdentity &h) { h.setTargetIsThisDevice(true); }, QStringLiteral("unpersisted"),
         QStringLiteral("host-id-indeterminate")},
        {"learned target",
         [](HostIdentity &h) {
             h.learn(QStringLiteral("far:6789"), kHostA);
             h.pointAt(QStringLiteral("far:6789"));
         },
         QStringLiteral("unpersisted"), kHostA},
        {"failed dial falls back",
         [](HostIdentity &h) {
             h.learn(QStringLiteral("far:6789"), kHostA);
             h.pointAt(QStringLiteral("far:6789"));
             h.noteAttemptFailed(QStringLiteral("far:6789"));
         },
         QStringLiteral("real"), QStringLiteral("a0000000-0000-0000-0000-000000000000")},
        {"failed dial, join target",
         [](HostIdentity &h) {
             h.noteJoining(QStringLiteral("far:6789"), kHostB);
             h.learn(QStringLiteral("far:6789"), kHostA);
             h.pointAt(QStringLiteral("far:6789"));
             h.noteAttemptFailed(QStringLiteral("far:6789"));
         },
         QStringLiteral("real"), kHostB},
        {"failed dial cleared by the next answer",
         [](HostIdentity &h) {
             h.learn(QStringLiteral("far:6789"), kHostA);
             h.pointAt(QStringLiteral("far:6789"));
             h.noteAttemptFailed(QStringLiteral("far:6789"));
             // A new answer lifts the failure mark, and the newer id replaces the older one.
             h.learn(QStringLiteral("far:6789"), kHostB);
         },
         QStringLiteral("real"), kHostB},
        {"join without a usable id clears the join target",
         [](HostIdentity &h) {
             h.noteJoining(QStringLiteral("far:6789"), kHostB);
             // An unusable id overwrites the join target instead of being skipped; had it been
             // skipped, kHostB would come back.
             h.noteJoining(QStringLiteral("far:6789"), QStringLiteral("host-id-unavailable"));
             h.noteAttemptFailed(QStringLiteral("far:6789"));
             h.pointAt(QStringLiteral("far:6789"));
         },
         QStringLiteral("real"), QStringLiteral("a0000000-0000-0000-0000-000000000000")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows have learned ids on the same preferences, but fresh is not loaded, so those
        // ids cannot leak into this row.
        HostIdentity fresh(preferences, clock);
        c.arrange(fresh);
        EXPECT_EQ(fresh.hostIdFor(c.installClass, kInstallId), c.hostId);
    }

    // A failed dial still answers lastLearnedIdFor; clearTarget forgets target, join target and this-device.
    hosts.learn(QStringLiteral("far:6789"), kHostA);
    hosts.noteAttemptFailed(QStringLiteral("far:6789"));
    EXPECT_EQ(hosts.lastLearnedIdFor(QStringLiteral("FAR:6789")), kHostA);
    hosts.setTargetIsThisDevice(true);
    hosts.pointAt(QStringLiteral("far:6789"));
    hosts.clearTarget();
    EXPECT_FALSE(hosts.target().has_value());
    EXPECT_FALSE(hosts.targetIsThisDevice());
}

TEST_F(HostIdentityTest, AnswersThatAreNotIdsNeverReplaceALearnedId)
{
    hosts.learn(QStringLiteral("studio:6789"), kHostA);
    // The first and last answers are the same text with others in between, so reporting once per
    // answer means remembering more than the latest one. The three console lines are for the
    // upper-case id, the sentinel and the missing id.
    for (const QString &answer :
         {QStringLiteral("0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E"), QStringLiteral("host-id-unavailable"),
          QStringLiteral("a0000000-0000-0000-0000-000000000000"),
          QStringLiteral("0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E")})
        hosts.learn(QStringLiteral("studio:6789"), answer);
    hosts.learn(QStringLiteral("studio:6789"), std::nullopt);
    // An address with no learned id gets neither an entry nor a console line from a bad answer.
    hosts.learn(QStringLiteral("new:1"), QStringLiteral("garbage"));
    EXPECT_EQ(hosts.lastLearnedIdFor(QStringLiteral("studio:6789")), kHostA);
    EXPECT_EQ(hosts.rememberedAddresses(), QStringList{QStringLiteral("studio:6789")});
    // One line per distinct answer; "host-id-unavailable" is not reported.
    ASSERT_EQ(console.size(), 3);
    EXPECT_TRUE(console[0].startsWith(QStringLiteral("HostIdentity: studio:6789")));
    EXPECT_TRUE(console[0].contains(kHostA));
    EXPECT_TRUE(console[2].contains(QStringLiteral("nothing")));
}

TEST_F(HostIdentityTest, LoadingSkipsBadEntriesOneByOne)
{
    // Mixes the accepted forms, a plain id or an object with an id and an optional time, with a
    // number, a malformed id and an empty address. The time of obj:2 is 09:00:00.000001 in UTC.
    QString stored = QStringLiteral(
                         R"({"Bare:1":"%1","obj:2":{"id":"%2","at":"2026-11-30T10:00:00.000001+01:00"},)"
                         R"("noat:3":{"id":"%2"},"num:4":42,"upper:5":"ABCDEF","":"%1","ws://BARE:1/":"%2",)")
                         .arg(kHostA, kHostB);
    for (int i = 6; i <= 13; ++i)
        stored += QStringLiteral(R"("h%1:6789":"%2",)").arg(i).arg(hostIdNumber(i));
    stored.chop(1);
    stored += u'}';
    // Written without going through learn, so the id checks, the handling of duplicates and the
    // limit of eight must come from load.
    preferences.setString(HostIdentity::kPreferenceKey, stored);
    hosts.load();

    // bare:1 (replaced in its place by its ws:// twin), obj:2, noat:3, then h6..h13: eleven, cut from the front to eight.
    const QStringList expected{"h6:6789",  "h7:6789",  "h8:6789",  "h9:6789",
                               "h10:6789", "h11:6789", "h12:6789", "h13:6789"};
    EXPECT_EQ(hosts.rememberedAddresses(), expected);

    HostIdentity few(preferences, clock);
    // Cuts just before the comma in front of h6, leaving seven stored entries: three are skipped
    // and two share bare:1, so three addresses remain.
    preferences.setString(HostIdentity::kPreferenceKey, stored.left(stored.indexOf(QStringLiteral(",\"h6"))) + u'}');
    few.load();
    EXPECT_EQ(few.rememberedAddresses(), (QStringList{"bare:1", "obj:2", "noat:3"}));
    EXPECT_EQ(few.lastLearnedIdFor(QStringLiteral("bare:1")), kHostB);
    // obj:2 was learned 23 h 1 s before the clock; it ages out 14 days after that, to the microsecond.
    clock.setNow(WallTime(sys_days{year{2026} / 11 / 30} + 9h + 1us) + HostIdentity::kTrustWindow);
    // The clock now reads 14 December, 09:00:00.000001 UTC, exactly one window after the stored
    // time of obj:2. The window of noat:3 began at the load on 1 December, so it has a day left.
    EXPECT_TRUE(few.lastLearnedIdFor(QStringLiteral("obj:2")).has_value());
    clock.setNow(clock.now() + 1us);
    EXPECT_FALSE(few.lastLearnedIdFor(QStringLiteral("obj:2")).has_value());
    EXPECT_TRUE(few.lastLearnedIdFor(QStringLiteral("noat:3")).has_value()); // no time: learned at load

    // Broken JSON and valid JSON of the wrong top-level type end alike: no addresses and one
    // console line.
    for (const char *bad : {"not json", "[1,2]"}) {
        SCOPED_TRACE(bad);
        console.clear();
        preferences.setString(HostIdentity::kPreferenceKey, QString::fromLatin1(bad));
        HostIdentity other(preferences, clock);
        other.load();
        EXPECT_TRUE(other.rememberedAddresses().isEmpty());
        EXPECT_EQ(console.size(), 1);
    }
}
