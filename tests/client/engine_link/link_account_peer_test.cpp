// Account requests go to the engine only when the engine's end of the connection is this user's.
#include "client/account/account_fakes.h"
#include "client/engine_link/link_test_support.h"

#include "services/account/engine_account_link.h"
#include "state/account/engine_device_signin.h"

#include <unistd.h>

namespace {

/// Answers one owner for every socket, and remembers what it was asked.
class FixedOwner final : public PeerOwnerSource
{
public:
    explicit FixedOwner(std::optional<uid_t> owner)
        : m_owner(owner)
    {}
    using PeerOwnerSource::ownerOf;
    [[nodiscard]] std::optional<uid_t> ownerOf(const TcpEndpoint &local, const TcpEndpoint &remote) const override
    {
        asked.emplace_back(local, remote);
        return m_owner;
    }
    // Mutable because ownerOf is const and still has to note each question.
    mutable std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked;

private:
    std::optional<uid_t> m_owner;
};

class LinkAccountPeerTest : public LinkTest
{
protected:
    // Connects the link, then gives the fake transport the two ends of a loopback connection: our
    // port is 50123 and the engine's is 6789. The ends must be set before a session is asked for
    // anything, since the owner lookup is made from them.
    FakeLinkTransport *connectWithEnds()
    {
        auto *t = connectLink();
        t->ends = LinkConnectionEnds{QHostAddress(QStringLiteral("::1")), 50123, QHostAddress(QStringLiteral("::1")),
                                     6789};
        return t;
    }
};

struct OwnerCase
{
    const char *name;
    std::optional<uid_t> owner;
    bool sends;
};

// One more than this user's id stands for somebody else. An owner that cannot be found is refused
// just like a wrong one.
const OwnerCase kOwners[] = {
    {"this user", ::getuid(), true},
    {"another user", ::getuid() + 1, false},
    {"no row", std::nullopt, false},
};

TEST_F(LinkAccountPeerTest, AnAccountRequestGoesOutOnlyToThisUsersEngine)
{
    for (const OwnerCase &c : kOwners) {
        SCOPED_TRACE(c.name);
        auto *t = connectWithEnds();
        const auto owners = std::make_shared<FixedOwner>(c.owner);
        const auto session = makeEngineHostSession(link, owners);
        // The call runs up to its first wait, so the frame, if allowed, is already out when the
        // next line counts it. The task is awaited further down, once the reply is in.
        auto status = session->status();
        EXPECT_EQ(t->sentFrames("account_status").size(), c.sends ? 1u : 0u);
        ASSERT_EQ(owners->asked.size(), 1u);
        // the engine's socket: its end is the engine's port, its peer our end
        EXPECT_EQ(owners->asked[0].first.port, 6789);
        EXPECT_EQ(owners->asked[0].second.port, 50123);
        if (c.sends) {
            reply(t, "account_status",
                  json::object{{"status", "success"}, {"account", json::object{{"state", "unclaimed"}}}});
            EXPECT_FALSE(awaitTask(std::move(status)).claimed);
            continue;
        }
        // Awaiting the task throws the refusal; reaching ADD_FAILURE means that it ended without
        // one.
        try {
            awaitTask(std::move(status));
            ADD_FAILURE();
        } catch (const HostSessionError &e) {
            EXPECT_EQ(e.code(), "local_host_only");
        }
    }
}

TEST_F(LinkAccountPeerTest, ARefusedPeerNeverSeesTheRefreshTokenAndTheAppKeepsIt)
{
    for (const OwnerCase &c : kOwners) {
        if (c.sends)
            continue;
        SCOPED_TRACE(c.name);
        AccountRig rig;
        rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                           QStringLiteral(R"({"account":{"email":null,"is_private_email":true}})"));
        AccountStore &store = rig.make();
        awaitTask(store.load());
        // Signing in with the code gives the app the refresh token "rt-own", the one that must not
        // leave it.
        rig.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at", "rt-own", "user-1"));
        awaitTask(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));

        auto *t = connectWithEnds();
        const auto owners = std::make_shared<FixedOwner>(c.owner);
        // A refused peer does not make the binding throw; there is no catch here, so an exception
        // would fail the test. The refusal shows only in the state checked below.
        awaitTask(store.bindHost(makeEngineHostSession(link, owners)));
        // and through the device sign-in's binding
        EngineDeviceSignin device([](json::object) -> QCoro::Task<json::object> { co_return json::object(); },
                                  [&] { return makeEngineHostSession(link, owners); });
        awaitTask(device.adoptInto(store));

        // Looks through all frames sent since this connection was made. A frame without an action
        // reads as empty text and passes.
        for (const auto &frame : t->sent)
            EXPECT_FALSE(jsonString(frame, "action").value_or("").starts_with("account_")) << encodeJson(frame);
        // The token must be in both the store and the vault, and no handoff may be noted in the
        // store or the preferences. The user stays signed in, only without a host session.
        EXPECT_TRUE(store.holdsRefreshToken());
        EXPECT_EQ(rig.vault.stored, "rt-own");
        EXPECT_FALSE(store.handoffPending());
        EXPECT_FALSE(rig.prefs.containsKey(QStringLiteral("tavolune_account_handoff_pending")));
        EXPECT_FALSE(store.hostSession());
        EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    }
}

TEST_F(LinkAccountPeerTest, WithoutAConnectionTheLinkFailsTheCallAsBefore)
{
    // The owner given here would be refused if it were asked for. The error "transport" and the
    // empty list show that the missing connection is found first.
    const auto owners = std::make_shared<FixedOwner>(::getuid() + 1);
    const auto session = makeEngineHostSession(link, owners);
    try {
        awaitTask(session->status());
        ADD_FAILURE();
    } catch (const HostSessionError &e) {
        EXPECT_EQ(e.code(), "transport") << "the link's own failure, not a peer refusal";
    }
    EXPECT_TRUE(owners->asked.empty());
}

} // namespace
