/*
 * Drives the guest session store through a whole session: link, lookup, dial, registration, token
 * renewal, reconnects and teardown. The fixture answers the store's outside calls with lambdas
 * that record their arguments or play a queued answer, and time moves when a test advances the
 * virtual clock. Dialling just records an address, so the test plays the socket's handshake
 * itself, and that handshake makes the store register. Answers have to be queued before the step
 * that consumes them, and the queues are served in order.
 */
#include "guest_fakes.h"

#include "client/account/await_task.h"
#include "kit/one_shot.h"
#include "kit/preferences.h"
#include "models/account/auth_api.h"
#include "models/guest/join_link.h"
#include "services/engine_link/link_failures.h"
#include "services/guest/guest_session_store.h"
#include "standin_pairing.h"
#include "state/guest/pairing_credential_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A link carries the first two values. The guid identifies a signed-out device and the account a
// signed-in one, so a registration shows which identity the store used.
const QString kInstall = QStringLiteral("inst-1");
const QString kSecret = QStringLiteral("join-secret-1");
const QString kAccount = QStringLiteral("user-1");
const QString kGuid = QStringLiteral("device-guid-1");

/// What the fake host does with one "register_guest".
struct HostAnswer
{
    std::optional<json::object> reply; ///< none: the request fails on the wire
    // Checked before the reply, so a set timeout wins even if a reply is present.
    bool timeout = false;
    // When set, the answer is held until the test settles it, which keeps a registration in flight
    // while other things happen.
    std::shared_ptr<OneShot<bool>> gate = {};
};

// Both steps are unchecked, so the text has to be a valid JSON object.
json::object parsed(const char *text)
{
    return parseJson(text)->as_object();
}

// Optional fields are added when given and otherwise left out of the reply. That matters for the
// lifetime: a reply without it leaves the token renewal unarmed, while 900 arms it.
HostAnswer accepted(const char *connectionClass = "guest", const char *hostMatch = nullptr,
                    std::optional<double> tokenLifetime = std::nullopt)
{
    json::object reply{{"status", "success"}, {"connection_class", connectionClass}, {"media_token", "media-1"}};
    if (hostMatch)
        reply["host_match"] = hostMatch;
    if (tokenLifetime)
        reply["media_token_expires_in_s"] = *tokenLifetime;
    return {reply};
}

// A refusal is a reply that arrived, so it reaches the store as a result and not as an exception.
// Its message is what the store later exposes as the diagnostic.
HostAnswer refused(const char *code, const char *message = "refused")
{
    return {json::object{{"status", "error"}, {"code", code}, {"message", message}}};
}

// Plays one answer in a fixed order: wait for the gate, then time out, then fail on the wire, then
// judge the status. The answer is taken by value so that the coroutine still owns it after being
// suspended on the gate.
QCoro::Task<RegisterGuestResult> answerWith(HostAnswer answer)
{
    if (answer.gate)
        co_await *answer.gate;
    if (answer.timeout)
        throw RequestTimeoutException();
    if (!answer.reply)
        throw std::runtime_error("WebSocket disconnected");
    const json::object &reply = *answer.reply;
    if (jsonString(reply, "status") != "success")
        co_return RegisterGuestResult::refused(reply);
    // The class is dereferenced unchecked, so a scripted reply has to name one the wire parser
    // knows.
    co_return RegisterGuestResult::accepted(
        reply, *connectionClassFromWire(jsonQString(reply, "connection_class").value_or(QString())));
}

// Owns the task and raises the flag after it has finished. The flag is shared because the test
// reads it while the task may still be pending. If the task throws, the flag stays false.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

// Holds the scripted host, the recorded calls and the store under test. Member order matters: the
// store uses the clock, the pairings and the queues, so they are declared before it and destroyed
// after it. The task handles come after the store and therefore go first.
class GuestSessionStoreTest : public ::testing::Test, protected DeviceStorage
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    PreferencePairingCredentialStore pairings{prefs, secrets};

    // Read through a lambda at each request, so a change in mid-test is seen the next time the
    // store asks.
    GuestIdentity identity{kGuid, std::nullopt};
    // the host
    std::function<HostAnswer(const RegisterGuestRequest &)> host = [this](const RegisterGuestRequest &) {
        // An empty queue acts as a failure on the wire, so a registration the test did not plan
        // for shows up as a network error and not as a crash.
        if (hostAnswers.empty())
            return HostAnswer{};
        HostAnswer next = hostAnswers.front();
        hostAnswers.pop_front();
        return next;
    };
    std::deque<HostAnswer> hostAnswers;
    std::vector<RegisterGuestRequest> registrations;
    // Unlike the host's answers, this queue and the media one are read without an empty check, so
    // a test has to queue one entry for each request it provokes.
    std::deque<ScriptedAnswer> challenges;
    std::deque<ScriptedAnswer> mediaAnswers;
    // the neighbours
    std::optional<DiscoveredJoinHost> lookupAnswer = DiscoveredJoinHost{kInstall, QStringLiteral("192.168.1.20"), 6789,
                                                                        QStringLiteral("Studio"), std::nullopt};
    // Takes precedence over the lookup answer, but the window is still recorded first.
    bool lookupThrows = false;
    std::vector<std::chrono::milliseconds> lookups;
    // Tests replace this with a source that throws to play a device without internet. The store's
    // lambda looks it up on each call, so a replacement also reaches a store that is already
    // built.
    std::function<QCoro::Task<QString>(QString)> proofSource = [](QString) -> QCoro::Task<QString> {
        co_return QStringLiteral("proof-1");
    };
    std::vector<std::pair<QString, std::optional<QString>>> proofRequests;
    std::vector<QString> dials;
    int disconnects = 0;
    bool guestFlag = false;
    std::vector<ConnectionClass> classes;
    int sessionResets = 0;
    int hooksRun = 0;

    std::unique_ptr<GuestSessionStore> store = makeStore();
    // Keeps the handles of started tasks for the rest of the test, since a journey stays suspended
    // between the dial and the host's answer.
    std::vector<QCoro::Task<>> running;

    // Builds the store on lambdas that go through the fixture, so a test can change an answer or
    // the identity afterwards without rebuilding anything.
    std::unique_ptr<GuestSessionStore> makeStore()
    {
        GuestSessionCalls calls;
        calls.registerGuest = [this](RegisterGuestRequest request) {
            // Recorded before the answer is awaited, so the list counts requests sent, including
            // one whose answer is still held by a gate.
            registrations.push_back(request);
            return answerWith(host(request));
        };
        calls.getPairChallenge = [this](QString) -> QCoro::Task<QString> {
            ScriptedAnswer next = challenges.front();
            challenges.pop_front();
            const json::object reply = co_await play(next);
            // The nonce is dereferenced unchecked, so a scripted challenge reply has to contain
            // one.
            co_return *jsonQString(reply, "nonce");
        };
        calls.getMediaToken = [this] {
            ScriptedAnswer next = mediaAnswers.front();
            mediaAnswers.pop_front();
            return play(next);
        };
        // No socket is opened, so the store stays in its connecting phase until the test plays a
        // handshake, ends the journey or lets the dial window run out.
        calls.dial = [this](const QString &address, int port) {
            dials.push_back(address + u':' + QString::number(port));
        };
        calls.disconnect = [this] { ++disconnects; };
        calls.setGuestSession = [this](bool guest) { guestFlag = guest; };
        calls.findHost = [this](QString,
                                std::chrono::milliseconds window) -> QCoro::Task<std::optional<DiscoveredJoinHost>> {
            lookups.push_back(window);
            if (lookupThrows)
                throw std::runtime_error("the browser could not start");
            co_return lookupAnswer;
        };
        calls.identity = [this] { return identity; };
        calls.hostProof = [this](QString installId, std::optional<QString> pubkey) {
            // The public key is kept with the request so that a test can compare it with the key
            // the registration carries.
            proofRequests.emplace_back(installId, pubkey);
            return proofSource(installId);
        };
        calls.setConnectionClass = [this](ConnectionClass c) { classes.push_back(c); };
        // This call and the two other empty ones below have effects that no test here looks at.
        calls.resetEventState = [] {};
        calls.resetHostScoped = [this] { ++sessionResets; };
        calls.noteJoining = [](const QString &, const std::optional<QString> &) {};
        calls.configureAlbumArt = [](const QString &) {};
        // A plain pointer into the fixture: the store does not own the pairings, and tests read
        // and write the same ones to check what it saved or dropped.
        calls.pairings = &pairings;
        auto made = std::make_unique<GuestSessionStore>(clock, std::move(calls));
        made->postJoinHook = [this]() -> QCoro::Task<> {
            ++hooksRun;
            co_return;
        };
        return made;
    }

    // Starts a task without waiting for its end. QCoro tasks run at once up to their first
    // suspension, so by the time this returns a journey has already done its lookup and dial if
    // nothing held it up. A false flag then means it is still waiting.
    std::shared_ptr<bool> start(QCoro::Task<> task)
    {
        auto done = std::make_shared<bool>(false);
        running.push_back(track(std::move(task), done));
        return done;
    }
    // Waits until the store has dealt with the connection, including the host's answer. With a
    // gated answer a test has to start the handler instead, because waiting here would keep it
    // from settling the gate.
    void handshake() { awaitTask(store->handleSocketConnected()); }
    // Replaces the guid with the account, so exactly one of the two is set. The store is not told;
    // a test that needs a reaction reports the change itself.
    void signIn(const QString &account = kAccount) { identity = GuestIdentity{std::nullopt, account}; }
    static QString link() { return buildJoinPayload(kInstall, kSecret); }

    /// A joined session through a pasted link and one handshake.
    void joinWith(HostAnswer answer)
    {
        // Added at the back, so an answer left over from an earlier step would be served first.
        hostAnswers.push_back(std::move(answer));
        start(store->submitCode(link()));
        handshake();
        // A failed assertion leaves this helper but not the calling test, which would carry on
        // with an unjoined store.
        ASSERT_EQ(store->phase(), GuestJoinPhase::Joined);
    }
    // Saves a pairing tied to the default account and host, which is the combination a signed-in
    // join through the default link looks up.
    DevicePairing storePairing(const QString &id = QStringLiteral("pair-1"))
    {
        DevicePairing pairing{PairingBinding::Account, kInstall, id, QStringLiteral("pairing-secret-1"), kAccount};
        awaitTask(pairings.save(pairing));
        return pairing;
    }
    std::optional<DevicePairing> storedPairing(const QString &account = kAccount)
    {
        return awaitTask(pairings.load(account, kInstall));
    }
};

} // namespace

// ---------------------------------------------------------------- before anything is dialled

TEST_F(GuestSessionStoreTest, ABadLinkFailsWithTheSentenceOfItsKind)
{
    struct Case
    {
        QString link;
        QString detail;
    };
    const QString site = joinLinkHost();
    // Each row breaks one thing: no link at all, the scheme, the path, a missing secret, a missing
    // host. The host part comes from the code under test, so the later rows fail for the reason
    // meant and not for a foreign host.
    const std::vector<Case> cases = {
        {QStringLiteral("just words"), QStringLiteral("That isn't a link.")},
        {QStringLiteral("http://") + site + QStringLiteral("/join#s=a&h=b"),
         QStringLiteral("That link isn't a secure (https) join link.")},
        {QStringLiteral("https://") + site + QStringLiteral("/party#s=a&h=b"),
         QStringLiteral("That Tavolune link isn't a join link.")},
        {QStringLiteral("https://") + site + QStringLiteral("/join#h=b"),
         QStringLiteral("That join link is incomplete. Ask the host to send it again.")},
        {QStringLiteral("https://") + site + QStringLiteral("/join#s=a"),
         QStringLiteral("That join link doesn't say which host it is for. Ask the host to send it again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // The same store serves all rows, which also shows that a failed journey does not block
        // the next one.
        start(store->submitCode(c.link));
        EXPECT_EQ(store->phase(), GuestJoinPhase::Failed);
        EXPECT_EQ(store->failure(), GuestJoinFailure::BadCode);
        EXPECT_EQ(store->failureDetail(), c.detail);
    }
    // Checked once after the loop, so it covers each row: a bad link is rejected before the
    // network is searched.
    EXPECT_TRUE(lookups.empty());
}

TEST_F(GuestSessionStoreTest, NoIdentityFailsBeforeAnyLookup)
{
    // Neither a guid nor an account, so there is nothing to register as and the search would be
    // pointless.
    identity = {};
    start(store->submitCode(link()));
    EXPECT_EQ(store->failure(), GuestJoinFailure::NoIdentity);
    EXPECT_TRUE(lookups.empty());
    EXPECT_TRUE(dials.empty());
}

TEST_F(GuestSessionStoreTest, TheLookupDecidesWhetherToDial)
{
    // A search that finishes without a result means the host was not found. A search that throws,
    // further down, is a network failure and keeps the exception's text.
    lookupAnswer.reset();
    start(store->submitCode(link()));
    EXPECT_EQ(store->failure(), GuestJoinFailure::HostNotFound);
    EXPECT_EQ(lookups, std::vector<std::chrono::milliseconds>{6000ms});

    lookupThrows = true;
    start(store->submitCode(link()));
    EXPECT_EQ(store->failure(), GuestJoinFailure::Network);
    EXPECT_EQ(store->diagnostic(), QStringLiteral("the browser could not start"));
    EXPECT_TRUE(dials.empty());
}

TEST_F(GuestSessionStoreTest, ATypedAddressDialsWithoutALookupAndRefusesIpv6)
{
    // The address is checked before dialling, and the refusal has its own sentence because the
    // text is a real address of an unsupported kind.
    start(store->submitCodeAtAddress(link(), QStringLiteral("[fe80::1]:6789")));
    EXPECT_EQ(store->failure(), GuestJoinFailure::BadHostAddress);
    EXPECT_EQ(store->failureDetail(),
              QStringLiteral("That kind of address doesn't work here. Use one like 192.168.1.5:6789."));

    start(store->submitCodeAtAddress(link(), QStringLiteral("10.0.0.7:7000")));
    EXPECT_TRUE(lookups.empty());
    EXPECT_EQ(dials, std::vector<QString>{QStringLiteral("10.0.0.7:7000")});
    EXPECT_EQ(store->phase(), GuestJoinPhase::Connecting);
    // A typed address brings no discovered name, so a fixed one is used. The install id still
    // comes from the link.
    EXPECT_EQ(store->joinHost()->instanceName, QStringLiteral("direct-join"));
    EXPECT_EQ(store->payload()->hostInstallId, kInstall);
}

TEST_F(GuestSessionStoreTest, ASignedInDeviceWithoutInternetNeedsAPairingBeforeItDials)
{
    signIn();
    // This error stands for having no internet. The proof is fetched before the dial, so the
    // failure leaves the list of dials empty.
    proofSource = [](QString) -> QCoro::Task<QString> { throw AuthApiError(QStringLiteral("network")); };
    start(store->submitCode(link()));
    EXPECT_EQ(store->failure(), GuestJoinFailure::NeedsInternetToPair);
    EXPECT_TRUE(dials.empty());

    // With a stored pairing no proof is needed: it dials and presents the pairing.
    const DevicePairing pairing = storePairing();
    challenges.push_back({parsed(R"({"status":"success","nonce":"nonce-7"})")});
    hostAnswers.push_back(accepted("host", "paired"));
    start(store->submitCode(link()));
    // Just one dial in total, so the failed attempt above made none.
    ASSERT_EQ(dials.size(), 1u);
    handshake();
    ASSERT_EQ(registrations.size(), 1u);
    const RegisterGuestRequest &sent = registrations.back();
    // The pairing replaces the join secret. The host gets the pairing's id and an HMAC over its
    // own nonce, and the test computes the same HMAC to compare.
    EXPECT_EQ(sent.joinSecret, QString());
    EXPECT_EQ(sent.pairingId, pairing.pairingId);
    EXPECT_EQ(sent.pairingHmac, X25519PairingCrypto::hmacHex(QStringLiteral("nonce-7"), pairing.pairingSecret));
    // One check for four optional fields: it fails if a single one of them is set, so no other
    // proof of identity travels with the pairing.
    EXPECT_FALSE(sent.guid || sent.accountSub || sent.hostProof || sent.pairingPubkey);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    EXPECT_EQ(store->provenanceLabel(), QStringLiteral("Host remote (paired)"));
}

// ---------------------------------------------------------------- presenting

TEST_F(GuestSessionStoreTest, AGuestJoinsAndTheDialReturnsOnTheAnswer)
{
    hostAnswers.push_back(accepted());
    const auto done = start(store->submitCode(link()));
    EXPECT_EQ(store->phase(), GuestJoinPhase::Connecting);
    EXPECT_EQ(dials, std::vector<QString>{QStringLiteral("192.168.1.20:6789")});
    // Already set while dialling, before the host has accepted anything, which is why the failing
    // tests check that it is cleared again.
    EXPECT_TRUE(guestFlag);
    // Submitting a code does not finish with the dial; it waits for the outcome of the
    // registration.
    EXPECT_FALSE(*done);

    handshake();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].joinSecret, kSecret);
    EXPECT_EQ(registrations[0].guid, kGuid);
    EXPECT_FALSE(registrations[0].hostProof || registrations[0].pairingPubkey || registrations[0].accountSub);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    EXPECT_EQ(classes, std::vector<ConnectionClass>{ConnectionClass::Guest});
    EXPECT_EQ(hooksRun, 1);
    EXPECT_TRUE(*done);
    EXPECT_EQ(store->provenanceLabel(), QStringLiteral("Joined as a guest"));
}

TEST_F(GuestSessionStoreTest, AFirstContactOpensTheHostsSealedPairingAndNoticesItOnce)
{
    signIn();
    // A queued answer cannot serve here: the pairing has to be sealed to the public key in the
    // request, which is unknown until the store registers.
    host = [this](const RegisterGuestRequest &request) {
        json::object reply = *accepted("host", "matched").reply;
        const QByteArray plain = R"({"pairing_id":"pair-9","pairing_secret":"s3cret-9"})";
        reply["pairing"] = standin::sealPairingEnvelope(*decodeStrictBase64(request.pairingPubkey->toStdString()),
                                                        plain);
        return HostAnswer{reply};
    };
    start(store->submitCode(link()));
    // The proof is requested while the code is being submitted, before the handshake.
    ASSERT_EQ(proofRequests.size(), 1u);
    handshake();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].hostProof, QStringLiteral("proof-1"));
    // The proof is bound to the very key the registration carries.
    EXPECT_EQ(registrations[0].pairingPubkey, proofRequests[0].second);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    EXPECT_EQ(store->provenanceLabel(), QStringLiteral("Host remote (same account)"));

    const auto pairing = storedPairing();
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->pairingId, QStringLiteral("pair-9"));
    EXPECT_EQ(pairing->pairingSecret, QStringLiteral("s3cret-9"));
    // Reading the notice clears it, so the second call returns nothing and the user is told once.
    EXPECT_EQ(store->consumePairedNotice(), GuestSessionStore::kPairedNotice);
    EXPECT_EQ(store->consumePairedNotice(), std::nullopt);
}

TEST_F(GuestSessionStoreTest, ARefusedStoredPairingIsDroppedAndTheSameJourneyGoesOnWithAProof)
{
    signIn();
    storePairing();
    // Three answers for one handshake: the nonce for the pairing attempt, the refusal of that
    // pairing, and the acceptance of the account proof that follows.
    challenges.push_back({parsed(R"({"status":"success","nonce":"n-1"})")});
    hostAnswers.push_back(refused("bad_pairing", "unknown pairing"));
    hostAnswers.push_back(accepted("host", "matched"));
    start(store->submitCode(link()));
    EXPECT_TRUE(proofRequests.empty()); // rung 1 needed none
    const std::int64_t journey = store->journey();
    handshake();

    EXPECT_FALSE(storedPairing());
    // Asked for after the refusal, since the submit step made no request. The second registration
    // falls back to the secret from the link.
    ASSERT_EQ(proofRequests.size(), 1u);
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[1].hostProof, QStringLiteral("proof-1"));
    EXPECT_EQ(registrations[1].joinSecret, kSecret);
    // The second attempt belongs to the same journey. A new number would mean the user's join had
    // been restarted.
    EXPECT_EQ(store->journey(), journey);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
}

TEST_F(GuestSessionStoreTest, APairingOnlyJoinWithoutAStoredPairingRegistersNothing)
{
    // An empty secret with an install id means joining by pairing alone. With none stored there is
    // nothing to present, so the store fails, clears the guest flag and disconnects.
    const auto done = start(store->joinDirect(QStringLiteral("192.168.1.20"), QString(), 6789, kInstall));
    handshake();
    EXPECT_EQ(store->failure(), GuestJoinFailure::PairingForgotten);
    EXPECT_TRUE(registrations.empty());
    EXPECT_FALSE(guestFlag);
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(*done);
}

TEST_F(GuestSessionStoreTest, EachRefusalCodeGivesItsFailure)
{
    // The last row is a code the store does not know, which falls back to the same failure as a
    // wrong secret. The other rows pin the known codes.
    const std::vector<std::pair<const char *, GuestJoinFailure>> cases = {
        {"guests_not_allowed", GuestJoinFailure::GuestsOff},
        {"bad_join_secret", GuestJoinFailure::BadSecret},
        {"not_registered", GuestJoinFailure::BadSecret},
        {"account_mismatch", GuestJoinFailure::AccountMismatch},
        {"host_not_signed_in", GuestJoinFailure::HostNotSignedIn},
        {"bad_host_proof", GuestJoinFailure::HostProofRejected},
        {"host_cannot_verify", GuestJoinFailure::HostCannotVerify},
        {"pairing_key_mismatch", GuestJoinFailure::PairingKeyMismatch},
        {"update_required", GuestJoinFailure::UpdateRequired},
        {"something_new", GuestJoinFailure::BadSecret},
    };
    for (const auto &[code, failure] : cases) {
        SCOPED_TRACE(code);
        hostAnswers.push_back(refused(code, "the host said no"));
        // Both the counter and the store live through the whole loop, so each row checks for one
        // more disconnect and not for a total.
        const int before = disconnects;
        const auto done = start(store->submitCode(link()));
        handshake();
        EXPECT_EQ(store->failure(), failure);
        EXPECT_EQ(store->diagnostic(), QStringLiteral("the host said no"));
        EXPECT_FALSE(guestFlag);
        EXPECT_EQ(disconnects, before + 1);
        EXPECT_TRUE(*done);
    }
}

TEST_F(GuestSessionStoreTest, AnAnswerAfterRetryChangesNothing)
{
    auto gate = std::make_shared<OneShot<bool>>();
    HostAnswer late = accepted();
    late.gate = gate;
    hostAnswers.push_back(late);
    start(store->submitCode(link()));
    // Started and not awaited, because the answer is held by the gate and waiting would stop the
    // test before it could retry.
    start(store->handleSocketConnected());
    EXPECT_EQ(store->phase(), GuestJoinPhase::Registering);

    store->retry();
    // Resumes the registration of a journey that has ended. Its acceptance must not set a class,
    // run the hook or move the phase away from entry.
    gate->settle(true);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Entry);
    EXPECT_TRUE(classes.empty());
    EXPECT_EQ(hooksRun, 0);
}

TEST_F(GuestSessionStoreTest, AHandshakeOnAHostRemoteDeadEndRegistersNothing)
{
    signIn();
    hostAnswers.push_back(refused("account_mismatch"));
    start(store->submitCode(link()));
    handshake();
    ASSERT_EQ(store->failure(), GuestJoinFailure::AccountMismatch);
    ASSERT_TRUE(store->canJoinAsGuest());

    // Plays a reconnect while the user still has to choose whether to continue as a guest.
    // Registering now would take that choice away, so the count stays at 1.
    handshake();
    EXPECT_EQ(registrations.size(), 1u);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Failed);
}

TEST_F(GuestSessionStoreTest, JoiningAsAGuestAfterARefusedClaimSendsNoProofAndNoKey)
{
    signIn();
    hostAnswers.push_back(refused("host_not_signed_in"));
    hostAnswers.push_back(accepted());
    start(store->submitCode(link()));
    handshake();
    ASSERT_TRUE(store->canJoinAsGuest());

    // The account is still signed in, yet this registration must carry neither proof nor key, or
    // the host would judge the refused claim again.
    start(store->joinAsGuest());
    handshake();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_FALSE(registrations[1].hostProof || registrations[1].pairingPubkey);
    EXPECT_EQ(registrations[1].joinSecret, kSecret);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    EXPECT_TRUE(store->plainGuest());
    // The user is a guest for now, but the store remembers to try the account claim once more on
    // the next reconnect.
    EXPECT_TRUE(store->recheckOnReconnect());
    EXPECT_FALSE(store->canJoinAsGuest());
}

// ---------------------------------------------------------------- the dial window and cancelling

TEST_F(GuestSessionStoreTest, NoRegistrationWithinTheDialWindowEndsTheJourney)
{
    const auto done = start(store->submitCode(link()));
    // The window is 20 s: at 19,999 ms the store is still connecting, and one more millisecond
    // ends the journey.
    clock.advance(19999ms);
    EXPECT_EQ(store->phase(), GuestJoinPhase::Connecting);
    clock.advance(1ms);
    EXPECT_EQ(store->failure(), GuestJoinFailure::Network);
    EXPECT_FALSE(guestFlag);
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(*done);

    // A late handshake registers nothing for the journey that is over.
    handshake();
    EXPECT_TRUE(registrations.empty());
}

TEST_F(GuestSessionStoreTest, ARetryDuringADialEndsThatDialAndItsWindowLeavesTheNextJourneyAlone)
{
    const auto first = start(store->submitCode(link()));
    clock.advance(15s);
    store->retry();
    // The retry also releases the first submit, which would otherwise stay suspended on a dial
    // nobody is waiting for.
    EXPECT_TRUE(*first);
    EXPECT_FALSE(guestFlag);
    EXPECT_EQ(disconnects, 1);

    // Starts at 15 s, so its own window ends at 35 s. The first window would end at 20 s, and if
    // it were not tied to its journey it would cut this one short after 5 s.
    const auto second = start(store->submitCode(link()));
    EXPECT_EQ(store->phase(), GuestJoinPhase::Connecting);
    clock.advance(5s); // the first dial's 20 s
    EXPECT_EQ(store->phase(), GuestJoinPhase::Connecting);
    EXPECT_FALSE(*second);
    clock.advance(15s); // the second dial's own 20 s
    EXPECT_EQ(store->failure(), GuestJoinFailure::Network);
    EXPECT_TRUE(*second);
}

TEST_F(GuestSessionStoreTest, NothingStartsAJourneyWhileJoined)
{
    joinWith(accepted());
    // A changed journey number would make the store treat answers for the current session as
    // outdated, so it is compared along with the phase.
    const std::int64_t journey = store->journey();
    const std::size_t lookupsBefore = lookups.size();

    start(store->submitCode(buildJoinPayload(QStringLiteral("other"), QStringLiteral("other-secret"))));
    start(store->joinDirect(QStringLiteral("10.0.0.9"), kSecret, 6789));
    store->beginJoin();
    store->retry();

    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    EXPECT_EQ(store->journey(), journey);
    EXPECT_EQ(lookups.size(), lookupsBefore);
    EXPECT_EQ(store->payload()->hostInstallId, kInstall);
}

TEST_F(GuestSessionStoreTest, LeavingTearsTheSessionDown)
{
    // The lifetime is needed to arm the renewal; without it the later check that the renewal is
    // off would prove nothing.
    joinWith(accepted("guest", nullptr, 900));
    ASSERT_TRUE(store->renewalArmed());
    store->leave();
    EXPECT_EQ(store->phase(), GuestJoinPhase::Idle);
    EXPECT_FALSE(store->payload());
    EXPECT_FALSE(store->mediaToken());
    EXPECT_FALSE(store->renewalArmed());
    EXPECT_FALSE(guestFlag);
    EXPECT_EQ(sessionResets, 1);
}

// ---------------------------------------------------------------- upkeep: the host and the link

TEST_F(GuestSessionStoreTest, OnlyTheRevokingCloseCodeEndsTheSession)
{
    // Without a session there is nothing to revoke, so even this close code leaves the idle phase
    // alone.
    store->handleSocketClosed(1008, QStringLiteral("guests off"));
    EXPECT_EQ(store->phase(), GuestJoinPhase::Idle);

    joinWith(accepted());
    // In the WebSocket standard 1006 means the connection dropped without a close frame. The store
    // keeps the session so that a reconnect can resume it.
    store->handleSocketClosed(1006, QString());
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    EXPECT_EQ(disconnects, 0);

    store->handleSocketClosed(1008, QStringLiteral("guests off"));
    EXPECT_EQ(store->failure(), GuestJoinFailure::GuestsOff);
    EXPECT_EQ(store->diagnostic(), QStringLiteral("guests off"));
    EXPECT_EQ(sessionResets, 1);
    EXPECT_FALSE(guestFlag);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(GuestSessionStoreTest, RefusalsShareOneReregistrationAndCloseOnesAreSuppressed)
{
    joinWith(accepted());
    // Holds the new registration open so that the second refusal arrives while the first one is
    // still being handled.
    auto gate = std::make_shared<OneShot<bool>>();
    HostAnswer slow = accepted();
    slow.gate = gate;
    hostAnswers.push_back(slow);

    std::optional<bool> first;
    std::optional<bool> second;
    // The coroutine takes the store and the result as parameters, not captures: the lambda object
    // is gone after this statement, while the referenced objects last to the end of the test.
    running.push_back([](GuestSessionStore &s, std::optional<bool> &out) -> QCoro::Task<> {
        out = co_await s.handleUnregisteredRefusal();
    }(*store, first));
    running.push_back([](GuestSessionStore &s, std::optional<bool> &out) -> QCoro::Task<> {
        out = co_await s.handleUnregisteredRefusal();
    }(*store, second));
    // One from the join and one shared by both refusals; a third would mean each refusal had
    // registered for itself.
    EXPECT_EQ(registrations.size(), 2u);
    gate->settle(true);
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    // The hook runs once for the join and once for the shared registration, not once per waiting
    // caller.
    EXPECT_EQ(hooksRun, 2);

    // 1 s after the finished one: suppressed.
    clock.advance(1s);
    EXPECT_FALSE(awaitTask(store->handleUnregisteredRefusal()));
    EXPECT_EQ(registrations.size(), 2u);
    // Now 3 s after the finished registration, which is far enough away for a refusal to register
    // again.
    clock.advance(2s);
    hostAnswers.push_back(accepted());
    EXPECT_TRUE(awaitTask(store->handleUnregisteredRefusal()));
}

TEST_F(GuestSessionStoreTest, TheMediaTokenIsRenewedBeforeItsLifetimeEnds)
{
    struct Case
    {
        std::optional<double> lifetime;
        std::optional<std::chrono::milliseconds> renewedAfter;
    };
    // The waits fit a renewal 300 s before the end, as 900 - 300 = 600, with 30 s as the shortest
    // wait, since 120 - 300 would be negative. Without a lifetime nothing is scheduled.
    const std::vector<Case> cases = {{900, 600s}, {120, 30s}, {std::nullopt, std::nullopt}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lifetime.value_or(-1));
        // Joining does nothing while a session is up, so each row has to leave the previous one
        // first.
        store->leave();
        joinWith(accepted("guest", nullptr, c.lifetime));
        mediaAnswers.push_back(
            {parsed(R"({"status":"success","media_token":"media-2","media_token_expires_in_s":900})")});
        if (!c.renewedAfter) {
            EXPECT_FALSE(store->renewalArmed());
            // Nothing consumed this answer, so it is removed before it could serve another
            // renewal.
            mediaAnswers.clear();
            continue;
        }
        clock.advance(*c.renewedAfter - 1ms);
        EXPECT_EQ(store->mediaToken(), QStringLiteral("media-1"));
        clock.advance(1ms);
        EXPECT_EQ(store->mediaToken(), QStringLiteral("media-2"));
        // The new token brings its own lifetime, so the renewal is scheduled again.
        EXPECT_TRUE(store->renewalArmed());
    }
}

TEST_F(GuestSessionStoreTest, AFailedRenewalKeepsTheTokenAndARefusedOneDropsIt)
{
    // A lifetime of 330 s puts the first renewal at 30 s, which keeps the steps short.
    joinWith(accepted("guest", nullptr, 330));
    // No reply means a failure on the wire. The old token may still be good, so it is kept and
    // another attempt is scheduled.
    mediaAnswers.push_back({std::nullopt});
    clock.advance(30s);
    EXPECT_EQ(store->mediaToken(), QStringLiteral("media-1"));
    EXPECT_TRUE(store->renewalArmed());

    int notices = 0;
    // Connected after the join, so the count covers just the refused renewal: dropping the token
    // has to announce itself exactly once.
    QObject::connect(store.get(), &GuestSessionStore::changed, [&notices] { ++notices; });
    mediaAnswers.push_back({parsed(R"({"status":"error","code":"session_gone"})")});
    clock.advance(30s);
    EXPECT_FALSE(store->mediaToken());
    EXPECT_FALSE(store->renewalArmed());
    EXPECT_EQ(notices, 1);
}

// A renewal still in flight when the session ends must not bring the old host's token back.
TEST_F(GuestSessionStoreTest, ARenewalAnsweredAfterLeavingIsDropped)
{
    struct Case
    {
        const char *name;
        std::optional<json::object> answer;
    };
    // Both outcomes are dangerous after leaving: a success could store the new token, and a
    // failure could schedule another attempt.
    const Case cases[] = {
        {"success", parsed(R"({"status":"success","media_token":"stale","media_token_expires_in_s":900})")},
        {"failure", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->leave();
        joinWith(accepted("guest", nullptr, 330));
        auto gate = std::make_shared<OneShot<bool>>();
        mediaAnswers.push_back({c.answer, gate});
        clock.advance(30s); // the renewal asks and waits
        store->leave();
        EXPECT_FALSE(store->mediaToken());
        gate->settle(true);
        EXPECT_FALSE(store->mediaToken());
        EXPECT_FALSE(store->renewalArmed()) << "an idle store renews nothing";
    }
}

// ---------------------------------------------------------------- upkeep: the account under the session

TEST_F(GuestSessionStoreTest, SigningOutOfAMatchedSessionReregistersAsThePlainDevice)
{
    signIn();
    joinWith(accepted("host", "matched"));
    // Signing out brings back the guid and removes the account. The store learns of it through the
    // explicit call below.
    identity = GuestIdentity{kGuid, std::nullopt};
    hostAnswers.push_back(refused("bad_join_secret", "no such guest"));
    // False because the host refused the plain device, so the session did not survive the change.
    EXPECT_FALSE(awaitTask(store->handleAccountIdentityChanged()));
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[1].guid, kGuid);
    EXPECT_FALSE(registrations[1].accountSub || registrations[1].hostProof);
    // The same refusal code gives a wrong-secret failure on a normal join. After a sign-out it is
    // reported as the removed account, which is the real cause for the user.
    EXPECT_EQ(store->failure(), GuestJoinFailure::AccountRemoved);
    EXPECT_EQ(store->diagnostic(), QStringLiteral("no such guest"));
}

TEST_F(GuestSessionStoreTest, AnotherAccountEndsAHostRemoteSessionButNotAGuestOne)
{
    joinWith(accepted());
    signIn(QStringLiteral("user-2"));
    // Nothing was registered again and the session goes on: a guest session does not rest on an
    // account, so switching accounts leaves it joined.
    EXPECT_FALSE(awaitTask(store->handleAccountIdentityChanged()));
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);

    store->leave();
    signIn();
    storePairing();
    challenges.push_back({parsed(R"({"status":"success","nonce":"n-2"})")});
    joinWith(accepted("host", "paired"));
    // The session was granted on the first account's pairing, so it cannot be carried over to the
    // second one and ends.
    signIn(QStringLiteral("user-2"));
    EXPECT_FALSE(awaitTask(store->handleAccountIdentityChanged()));
    EXPECT_EQ(store->failure(), GuestJoinFailure::AccountSwitched);

    // The join screen's rejoin presents the new account as a new journey.
    hostAnswers.push_back(accepted("host", "matched"));
    start(store->rejoin());
    handshake();
    EXPECT_EQ(registrations.back().accountSub, QStringLiteral("user-2"));
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
}

TEST_F(GuestSessionStoreTest, AReconnectAfterContinuingAsGuestRechecksTheAccountMatch)
{
    signIn();
    hostAnswers.push_back(refused("host_not_signed_in"));
    hostAnswers.push_back(accepted());
    start(store->submitCode(link()));
    handshake();
    start(store->joinAsGuest());
    handshake();
    ASSERT_TRUE(store->recheckOnReconnect());

    // The account service refuses the answer: the next reconnect asks again, and this one stays a guest.
    hostAnswers.push_back(refused("account_mismatch"));
    hostAnswers.push_back(accepted());
    handshake();
    // The refusal of the claim switches the recheck off, and the user stays joined.
    EXPECT_FALSE(store->recheckOnReconnect());
    EXPECT_TRUE(store->plainGuest());
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    // Claim, guest, claim, guest: the registration at index 2 carries the proof again and the one
    // at index 3 does not.
    ASSERT_EQ(registrations.size(), 4u);
    EXPECT_TRUE(registrations[2].hostProof);
    EXPECT_FALSE(registrations[3].hostProof);

    // Once it is off, a reconnect presents as the guest at once.
    hostAnswers.push_back(accepted());
    handshake();
    // One more request and not two, so the claim was skipped this time.
    EXPECT_EQ(registrations.size(), 5u);
}

TEST_F(GuestSessionStoreTest, AReconnectWithInternetTurnsTheGuestIntoTheHostsRemote)
{
    signIn();
    proofSource = [](QString) -> QCoro::Task<QString> { throw AuthApiError(QStringLiteral("network")); };
    start(store->submitCode(link()));
    ASSERT_EQ(store->failure(), GuestJoinFailure::NeedsInternetToPair);
    // The dead end offers "continue as guest" only once a host was found.
    ASSERT_TRUE(store->canJoinAsGuest());
    hostAnswers.push_back(accepted());
    start(store->joinAsGuest());
    handshake();
    ASSERT_TRUE(store->recheckOnReconnect());

    // The internet is back. The next handshake tries the account claim first, and its success
    // replaces the guest session.
    proofSource = [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("proof-2"); };
    hostAnswers.push_back(accepted("host", "matched"));
    handshake();
    EXPECT_EQ(registrations.back().hostProof, QStringLiteral("proof-2"));
    EXPECT_FALSE(store->plainGuest());
    // The match settles the question, so later reconnects have nothing left to recheck.
    EXPECT_FALSE(store->recheckOnReconnect());
    EXPECT_EQ(store->provenanceLabel(), QStringLiteral("Host remote (same account)"));
}

TEST_F(GuestSessionStoreTest, APairedGrantIsLabelledPairedEvenWithOpenAccess)
{
    // The reply has both a paired match and the extra grant flag, and the match has to decide the
    // label.
    HostAnswer answer = accepted("host", "paired");
    (*answer.reply)["alpha_host_grant"] = true;
    joinWith(answer);
    EXPECT_EQ(store->provenanceLabel(), QStringLiteral("Host remote (paired)"));
}

TEST_F(GuestSessionStoreTest, AnOlderUnattributedPairingIsTiedToTheHostThatAcceptsIt)
{
    signIn();
    // Saved without a host install id, so the store does not know which host this pairing belongs
    // to. It still presents it when the account has nothing better.
    awaitTask(pairings.save(DevicePairing{PairingBinding::Account, std::nullopt, QStringLiteral("old-1"),
                                          QStringLiteral("old-secret"), kAccount}));
    challenges.push_back({parsed(R"({"status":"success","nonce":"n-3"})")});
    joinWith(accepted("host", "paired"));
    EXPECT_EQ(registrations[0].pairingId, QStringLiteral("old-1"));

    const auto tied = storedPairing();
    ASSERT_TRUE(tied);
    // Acceptance proves which host the pairing belongs to, so the store writes the install id into
    // it and keeps the secret.
    EXPECT_EQ(tied->hostInstallId, kInstall);
    EXPECT_EQ(tied->pairingSecret, QStringLiteral("old-secret"));
}

TEST_F(GuestSessionStoreTest, AWireFailureEndsADialButOnALiveSessionItReregisters)
{
    // While the dial is out: the journey ends with network and the error as diagnostic.
    hostAnswers.push_back(HostAnswer{});
    start(store->submitCode(link()));
    handshake();
    EXPECT_EQ(store->failure(), GuestJoinFailure::Network);
    EXPECT_EQ(store->diagnostic(), QStringLiteral("WebSocket disconnected"));

    // A reconnect of a joined session whose registration goes unanswered: the session stays and
    // re-registers on the same socket.
    joinWith(accepted());
    HostAnswer silent;
    silent.timeout = true;
    hostAnswers.push_back(silent);
    hostAnswers.push_back(accepted());
    const std::size_t before = registrations.size();
    handshake();
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    // The unanswered registration and the one that replaced it, both within a single handshake.
    EXPECT_EQ(registrations.size(), before + 2);
    // This one disconnect comes from the failed dial at the start; the live session added none.
    EXPECT_EQ(disconnects, 1);

    // Any other wire failure without a dial puts the phase back.
    hostAnswers.push_back(HostAnswer{});
    handshake();
    EXPECT_EQ(store->phase(), GuestJoinPhase::Joined);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(GuestSessionStoreTest, AMatchWithoutAPairingAsksForAnUpdate)
{
    signIn();
    // The host confirms the account but sends a status in place of a sealed pairing. The join
    // still succeeds.
    HostAnswer answer = accepted("host", "matched");
    (*answer.reply)["pairing_status"] = "pairing_key_unconfirmed";
    joinWith(answer);
    // The notice differs from the paired one, because nothing was stored and the next join will
    // need a proof again.
    EXPECT_EQ(store->consumePairedNotice(), GuestSessionStore::kPairingUnconfirmedNotice);
    EXPECT_FALSE(storedPairing());
}
