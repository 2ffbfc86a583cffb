/*
 * Checks the object that tracks which host the session is talking to and resets the stores holding
 * that host's state when the host changes. Sources registered with the scope supply the stores;
 * the test stores write their names into one shared journal, so the order and number of resets can
 * be read from it. Dialling and the install id a host states decide whether a clear happens. Each
 * clear raises the epoch and makes earlier tickets invalid, and the first answer afterwards counts
 * as an arrival.
 */
#include "state/host_scope.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

/// A host-scoped store that writes its name into a shared journal when reset, and can be told to fail.
class JournalStore final : public HostScopedStore
{
public:
    JournalStore(QString name, std::vector<QString> &journal, const HostScope *scope = nullptr)
        : m_name(std::move(name))
        , m_journal(journal)
        , m_scope(scope)
    {}
    void resetForNewHost() override
    {
        // Written before the possible throw, so a failing store still shows up in the journal.
        m_journal.push_back(m_name);
        // Must be read during the reset, since the flag is false again once the clear has
        // finished.
        if (m_scope)
            sawNewInstall = m_scope->clearingForNewInstall();
        if (fails)
            throw std::runtime_error("reset failed");
    }
    // Tests set this in the middle of a run, to make just the later resets throw.
    bool fails = false;
    bool sawNewInstall = false;

private:
    QString m_name;
    std::vector<QString> &m_journal;
    const HostScope *m_scope;
};

// Registers two sources: the first yields link, the second mix and eventLog. A plain clear
// therefore journals link, mix, eventLog, the order in which the sources were added.
class HostScopeTest : public ::testing::Test
{
protected:
    HostScopeTest()
    {
        // Looks in the map at the time of the call, so a test can add entries after the fixture is
        // built.
        scope.setInstallIdLookup([this](const QString &address) -> std::optional<QString> {
            const auto it = learned.find(address);
            return it == learned.end() ? std::nullopt : std::optional<QString>(it->second);
        });
        scope.addSource(&link, [this] { return std::vector<HostScopedStore *>{&link}; });
        scope.addSource(&root, [this] { return std::vector<HostScopedStore *>{&mix, &eventLog}; });
    }

    // Declared before the stores because link takes its address; being destroyed in reverse order,
    // link is gone before the scope is.
    HostScope scope;
    std::map<QString, QString> learned; // what the host identity learned per normalised address
    // Must also come before the stores, which keep a reference to it.
    std::vector<QString> journal;
    JournalStore link{QStringLiteral("link"), journal, &scope};
    JournalStore mix{QStringLiteral("mix"), journal};
    JournalStore eventLog{QStringLiteral("eventLog"), journal};
    int root = 0; // identity of the root binding's source
};

// The first dial has no earlier host to compare with, so it sets the key without clearing. The
// epoch counts clears and thus stays at 0 until the address really differs.
TEST_F(HostScopeTest, DialsClearOnlyWhenTheHostChanges)
{
    scope.sessionDials(QStringLiteral("192.168.1.5:6789"));
    scope.sessionDials(QStringLiteral("WS://192.168.1.5:6789/"));
    EXPECT_TRUE(journal.empty()) << "the same address twice, written differently, is the same host";
    EXPECT_EQ(scope.epoch(), 0);

    scope.sessionDials(QStringLiteral("192.168.1.6:6789"));
    EXPECT_EQ(journal, (std::vector<QString>{"link", "mix", "eventLog"}));
    EXPECT_EQ(scope.epoch(), 1);
    EXPECT_TRUE(scope.awaitingAnswer());
    // Stops the test if there is no key, since the next line dereferences it.
    ASSERT_TRUE(scope.currentKey());
    EXPECT_EQ(scope.currentKey()->address, QStringLiteral("192.168.1.6:6789"));

    scope.hostAnswered();
    scope.hostAnswered();
    EXPECT_EQ(scope.arrivals(), 1) << "only the first answer after a clear is an arrival";
}

// The install id outweighs the address. Before any id is known, the first one stated is simply
// added to the key, because there is nothing it could contradict.
TEST_F(HostScopeTest, AHostThatMovedKeepsItsStateAndTheFirstStatedIdNeverClears)
{
    scope.sessionDials(QStringLiteral("192.168.1.5:6789"));
    scope.hostStated(QStringLiteral("192.168.1.5:6789"), QStringLiteral("id-a"));
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(scope.currentKey()->toString(), QStringLiteral("192.168.1.5:6789 (id-a)"));

    // Has to be in place before the dial, where the lookup takes place. It gives id-a for the new
    // address, the same as in the current key, so the key just takes the new address.
    learned[QStringLiteral("10.0.0.9:6789")] = QStringLiteral("id-a");
    scope.sessionDials(QStringLiteral("10.0.0.9:6789"));
    EXPECT_TRUE(journal.empty()) << "same install id at another address is the same host";
    EXPECT_EQ(scope.currentKey()->toString(), QStringLiteral("10.0.0.9:6789 (id-a)"));
}

// A different id at an unchanged address means another installation answers there. The statement
// is itself an answer from the new host, so the arrival is counted during the same call and no
// wait remains.
TEST_F(HostScopeTest, AChangedInstallIdClearsOnceAndArrivesAtOnce)
{
    scope.sessionDials(QStringLiteral("localhost:6789"));
    scope.hostStated(QStringLiteral("localhost:6789"), QStringLiteral("id-a"));
    scope.hostStated(QStringLiteral("192.168.1.9:6789"), QStringLiteral("id-b"));
    EXPECT_TRUE(journal.empty()) << "a statement about another address is ignored";
    scope.hostStated(QStringLiteral("localhost:6789"), QStringLiteral("id-a"));
    EXPECT_TRUE(journal.empty());

    scope.hostStated(QStringLiteral("localhost:6789"), QStringLiteral("id-b"));
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_TRUE(link.sawNewInstall);
    EXPECT_FALSE(scope.clearingForNewInstall());
    EXPECT_EQ(scope.epoch(), 1);
    EXPECT_EQ(scope.arrivals(), 1);
    EXPECT_FALSE(scope.awaitingAnswer());
    EXPECT_EQ(scope.currentKey()->hostInstallId, QStringLiteral("id-b"));
}

// The stores passed in go first, then those from the sources, with repeats skipped. Here the list
// gives mix, extra, eventLog; the sources then add just link, as mix and eventLog have had their
// turn.
TEST_F(HostScopeTest, AlsoStoresComeFirstAndEachStoreIsResetOnce)
{
    JournalStore extra{QStringLiteral("extra"), journal};
    scope.sessionDials(QStringLiteral("a:1"));
    scope.sessionEnded(QStringLiteral("host switch"), {&mix, &extra, &mix, &eventLog});
    EXPECT_EQ(journal, (std::vector<QString>{"mix", "extra", "eventLog", "link"}));
    EXPECT_FALSE(scope.currentKey());
    // Without a current key there is no host to change from, so the answer is false.
    EXPECT_FALSE(scope.dialChangesHost(QStringLiteral("b:2")));

    journal.clear();
    scope.sessionDials(QStringLiteral("b:2"));
    EXPECT_TRUE(journal.empty()) << "after the session ended the next dial only sets the key";
    // The clear made by sessionEnded is still waiting for its answer, so this one counts as an
    // arrival.
    scope.hostAnswered();
    EXPECT_EQ(scope.arrivals(), 1);
}

// The first dial clears nothing and logs nothing. The second dial, the session end and the last
// clear give one record each, and the failing store adds the fourth.
TEST_F(HostScopeTest, EachClearIsLoggedCountingEveryStoreOnce)
{
    AppLogCapture log;
    scope.sessionDials(QStringLiteral("a:1"));
    scope.sessionDials(QStringLiteral("b:1"));
    scope.sessionEnded(QStringLiteral("host switch"), {&mix, &eventLog, &mix});
    mix.fails = true;
    scope.clear(QStringLiteral("again"));

    const auto records = log.records("host");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(jsonString(records[0], "level"), "info");
    EXPECT_EQ(jsonString(records[0], "summary"), "the session's host changed: clearing what it said");
    EXPECT_EQ(jsonString(records[0], "detail"), "dialling b:1, and the state is a:1's (3 stores)");
    EXPECT_EQ(jsonString(records[1], "detail"), "host switch (3 stores)")
        << "the user switch repeats the root's stores in `also`, and they count once";
    EXPECT_EQ(jsonString(records[3], "level"), "error");
    EXPECT_EQ(jsonString(records[3], "detail"), "reset failed");
}

// A ticket stays valid until the next clear. Work begun for one host can compare its ticket before
// it stores a result.
TEST_F(HostScopeTest, TicketsTakenBeforeAClearStayInvalid)
{
    const HostTicket before = scope.ticket();
    EXPECT_TRUE(before.valid());
    scope.clear(QStringLiteral("test"));
    const HostTicket after = scope.ticket();
    EXPECT_FALSE(before.valid());
    EXPECT_TRUE(after.valid());
    scope.clear(QStringLiteral("test"));
    EXPECT_FALSE(before.valid());
    EXPECT_FALSE(after.valid());
}

// Link is the first store to be reset and throws, yet mix and eventLog follow. The epoch, the
// tickets and the new-install flag must also end up as after a clean reset.
TEST_F(HostScopeTest, AFailingStoreDoesNotKeepTheOthersOnTheOldHost)
{
    scope.sessionDials(QStringLiteral("localhost:6789"));
    scope.hostStated(QStringLiteral("localhost:6789"), QStringLiteral("id-a"));
    const HostTicket old = scope.ticket();
    link.fails = true;
    scope.hostStated(QStringLiteral("localhost:6789"), QStringLiteral("id-b"));
    EXPECT_EQ(journal, (std::vector<QString>{"link", "mix", "eventLog"}));
    EXPECT_EQ(scope.epoch(), 1);
    EXPECT_FALSE(old.valid());
    EXPECT_FALSE(scope.clearingForNewInstall());
}

TEST_F(HostScopeTest, AFailingSourceDoesNotKeepTheOtherSourcesStores)
{
    int broken = 0;
    // Removing root and adding it again after the broken source puts the failure in the middle, so
    // there is still a source to ask once it has thrown.
    scope.removeSource(&root);
    // The return type is written out because a body that just throws would be deduced as void.
    scope.addSource(&broken, []() -> std::vector<HostScopedStore *> { throw std::runtime_error("lookup"); });
    scope.addSource(&root, [this] { return std::vector<HostScopedStore *>{&mix}; });
    scope.clear(QStringLiteral("test"));
    EXPECT_EQ(journal, (std::vector<QString>{"link", "mix"}));
    EXPECT_EQ(scope.epoch(), 1);
}

TEST_F(HostScopeTest, RemovedSourcesAreNotAskedAgain)
{
    scope.removeSource(&root);
    scope.clear(QStringLiteral("test"));
    EXPECT_EQ(journal, (std::vector<QString>{"link"}));
}

// A rollback replaces the address, here "B:1" in normalised form, and keeps the id without
// clearing. Mounting the root drops the key and the pending wait but leaves the epoch at 1, so
// older tickets can't become valid again through a restarted count.
TEST_F(HostScopeTest, RollbackAndRootMountKeepTheCounters)
{
    scope.sessionDials(QStringLiteral("a:1"));
    scope.hostStated(QStringLiteral("a:1"), QStringLiteral("id"));
    scope.sessionRolledBack(QStringLiteral("B:1"));
    EXPECT_EQ(scope.currentKey()->toString(), QStringLiteral("b:1 (id)"));
    scope.clear(QStringLiteral("test"));
    scope.rootMounted();
    EXPECT_FALSE(scope.currentKey());
    EXPECT_FALSE(scope.awaitingAnswer());
    EXPECT_EQ(scope.epoch(), 1);
}

// When both sides have an id, the ids alone decide. Otherwise the addresses are compared as text,
// so "a" and "a:6789" differ.
TEST(HostKey, SameHostAs)
{
    struct Case
    {
        const char *name;
        HostKey a;
        HostKey b;
        bool same;
    };
    const Case cases[] = {
        {"same id, other address", {"a:1", "x"}, {"b:1", "x"}, true},
        {"other id, same address", {"a:1", "x"}, {"a:1", "y"}, false},
        {"id on one side, same address", {"a:1", "x"}, {"a:1", std::nullopt}, true},
        {"id on one side, other address", {"a:1", std::nullopt}, {"b:1", "x"}, false},
        {"no ids, port written or not", {"a", std::nullopt}, {"a:6789", std::nullopt}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Checked in both directions, since the answer must not depend on which key is asked.
        EXPECT_EQ(c.a.sameHostAs(c.b), c.same);
        EXPECT_EQ(c.b.sameHostAs(c.a), c.same);
    }
}

// Trims, lowers the case and cuts the scheme, path, query and fragment. Unlike the address parser
// it adds no default port, so "studio.local" stays as it is.
TEST(HostKey, NormaliseHostAddress)
{
    EXPECT_EQ(normaliseHostAddress(QStringLiteral("  WS://192.168.1.5:6789/path?q#f ")),
              QStringLiteral("192.168.1.5:6789"));
    EXPECT_EQ(normaliseHostAddress(QStringLiteral("Studio.Local")), QStringLiteral("studio.local"));
    EXPECT_EQ(normaliseHostAddress(QStringLiteral("host:1?x")), QStringLiteral("host:1"));
}

// Claims are remembered per host and per name. "toast" is free again on a:1 although it was
// claimed under the empty address, and "other key" is independent of it.
TEST(OncePerHost, ClaimsOncePerHostUntilReleased)
{
    HostScope scope;
    OncePerHost once(scope);
    EXPECT_TRUE(once.claim(QStringLiteral("toast"))) << "no current key: the empty-address key claims";
    scope.sessionDials(QStringLiteral(""));
    EXPECT_FALSE(once.claim(QStringLiteral("toast"))) << "an empty address without id is the same host";

    scope.sessionDials(QStringLiteral("a:1"));
    EXPECT_TRUE(once.claim(QStringLiteral("toast")));
    EXPECT_FALSE(once.claim(QStringLiteral("toast")));
    EXPECT_TRUE(once.claim(QStringLiteral("other key")));
    // Gives back the claim for the current host, so the next claim succeeds.
    once.release(QStringLiteral("toast"));
    EXPECT_TRUE(once.claim(QStringLiteral("toast")));

    scope.sessionDials(QStringLiteral("b:1"));
    EXPECT_TRUE(once.claim(QStringLiteral("toast")));
    scope.sessionDials(QStringLiteral("a:1"));
    EXPECT_FALSE(once.claim(QStringLiteral("toast"))) << "back on the first host: already claimed there";
}

} // namespace
