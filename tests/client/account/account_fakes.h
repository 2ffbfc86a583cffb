/*
 * Stands in memory for everything an account store talks to, so a test decides each answer and the
 * moment it arrives. The service and engine fakes record a call, pick a queued answer before a
 * standing one, then wait on that answer's gate if it is unsettled. The vault instead has one gate
 * for all its operations and looks at its contents only after the wait. The rig owns one of each
 * fake and builds the store over the service, vault, Google and pairing fakes; the engine fake is
 * connected separately through its session. Scripts must be in place before the call that uses
 * them.
 */
#pragma once

#include "await_task.h"
#include "kit/one_shot.h"
#include "kit/preferences.h"
#include "models/account/account_neighbours.h"
#include "models/account/auth_api.h"
#include "models/account/engine_host_session.h"
#include "models/account/refresh_token_vault.h"
#include "state/account/account_store.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

/// A vault in memory whose operations can be made to fail.
class FakeVault final : public RefreshTokenVault
{
public:
    // No value means an empty vault. A test may set this directly to start with a saved token,
    // which leaves the write count at 0.
    std::optional<QString> stored;
    // Stays set after it is thrown, so reads keep failing until the test resets it.
    std::optional<TokenVaultError> readFailure;
    std::optional<TokenVaultError> writeFailure;
    /// What a read gives right after a write, to break the read-back check.
    std::optional<QString> readBackOverride;
    // The three counters count attempts: failed operations and those still held at the gate are
    // included.
    int reads = 0;
    int writes = 0;
    int deletes = 0;
    /// Every operation waits on it while the test holds it unsettled, as a keyring that answers late.
    std::shared_ptr<OneShot<bool>> gate;

    [[nodiscard]] QString name() const override { return QStringLiteral("keychain"); }
    QCoro::Task<std::optional<QString>> read() override
    {
        // Counted before the wait, so a test can see that a held read has begun.
        ++reads;
        co_await held();
        // Checked after the wait, so a failure set while the read was held still takes effect.
        if (readFailure)
            throw *readFailure;
        // The exchange uses the override up: with "a" stored and "b" as override, the first read
        // gives "b" and the next gives "a". An override without a value means no override, so it
        // cannot imitate an empty vault.
        std::optional<QString> copy = readBackOverride ? std::exchange(readBackOverride, std::nullopt) : stored;
        co_return copy; // a member named in co_return would be moved from
    }
    QCoro::Task<> write(QString token) override
    {
        ++writes;
        co_await held();
        if (writeFailure)
            throw *writeFailure;
        // Reached only without a failure, so a failed write leaves the earlier token in place.
        stored = token;
        co_return;
    }
    QCoro::Task<> remove() override
    {
        // Removal has no failure switch; the read and write failures do not touch it.
        ++deletes;
        co_await held();
        stored.reset();
    }

private:
    QCoro::Task<> held() const
    {
        // The local copy keeps the gate alive through the wait even if the test replaces the
        // member meanwhile. A null or settled gate lets the operation through without suspending.
        if (const auto g = gate; g && !g->isSettled())
            co_await *g;
    }
};

// Both ways to get a token end without one, as if the user had backed out, so only the clearing of
// credentials can be observed here.
class FakeGoogle final : public GoogleSignInAdapter
{
public:
    int clears = 0;
    [[nodiscard]] bool isAvailable() const override { return true; }
    QCoro::Task<std::optional<QString>> obtainIdToken() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> attemptSilentIdToken() override { co_return std::nullopt; }
    QCoro::Task<> clearCredentialState() override
    {
        ++clears;
        co_return;
    }
};

class RecordingPairings final : public PairingCredentialStore
{
public:
    int clears = 0;
    QCoro::Task<> clear() override
    {
        ++clears;
        co_return;
    }
};

/// The account service as a table of answers per path; an answer may wait on a gate the test opens.
class FakeAuthService
{
public:
    struct Answer
    {
        int status = 200;
        QString body = QStringLiteral("{}");
        std::shared_ptr<OneShot<bool>> gate = {}; // the answer waits until the test settles it
    };
    // An entry whose queue has run empty stays in the map, which is why the lookup also tests for
    // emptiness.
    std::map<QString, std::deque<Answer>> queued; // used first, one per call
    std::map<QString, Answer> standing;           // then this
    std::vector<AuthRequest> seen;

    // Replaces the standing answer for the path but leaves queued ones, which are still used
    // first.
    void answer(const QString &path, int status, const QString &body) { standing[path] = Answer{status, body, {}}; }
    void once(const QString &path, int status, const QString &body, std::shared_ptr<OneShot<bool>> gate = {})
    {
        queued[path].push_back(Answer{status, body, std::move(gate)});
    }
    [[nodiscard]] int calls(const QString &path) const
    {
        int n = 0;
        for (const auto &r : seen)
            if (r.url.endsWith(path))
                ++n;
        return n;
    }

    AuthTransport transport()
    {
        // The transport holds a pointer to this object, which must outlive every client built on
        // it.
        return [this](AuthRequest request) -> QCoro::Task<AuthResponse> {
            const QString path = request.url.mid(request.url.indexOf(QStringLiteral("/v1/")));
            seen.push_back(request);
            Answer a;
            if (auto q = queued.find(path); q != queued.end() && !q->second.empty()) {
                // Copied before the pop, because the answer is needed after a possible suspension.
                // Two overlapping calls thus keep their own answers, whichever gate opens first.
                a = q->second.front();
                q->second.pop_front();
            } else if (auto s = standing.find(path); s != standing.end()) {
                a = s->second;
            } else {
                a = Answer{404, QStringLiteral(R"({"error":"not_found"})"), {}};
            }
            if (a.gate && !a.gate->isSettled())
                co_await *a.gate;
            co_return AuthResponse{a.status, a.body};
        };
    }
};

/// The engine's four account actions as scripted replies; a reply may wait on a gate.
class FakeEngineAccount
{
public:
    struct Reply
    {
        json::object body = {};
        std::shared_ptr<OneShot<bool>> gate = {};
        // Takes precedence over the body: the call throws once its gate, if there is one, has
        // opened.
        bool transportFailure = false;
    };
    std::map<std::string, std::deque<Reply>> queued;
    std::map<std::string, json::object> standing;
    std::vector<json::object> sent;

    static json::object claimed(const QString &userId)
    {
        return json::object{{"status", "success"},
                            {"account", json::object{{"state", "claimed"}, {"user_id", userId.toStdString()}}}};
    }
    static json::object unclaimed()
    {
        return json::object{{"status", "success"}, {"account", json::object{{"state", "unclaimed"}}}};
    }
    static json::object refusal(const char *code) { return json::object{{"status", "error"}, {"code", code}}; }

    std::shared_ptr<EngineHostSession> session(std::function<bool()> canUse = {})
    {
        const auto send = [this](std::string action, json::object frame) -> QCoro::Task<json::object> {
            // Written into the frame before it is recorded, since the count by action reads it
            // back from there.
            frame["action"] = action;
            sent.push_back(frame);
            Reply r;
            if (auto q = queued.find(action); q != queued.end() && !q->second.empty()) {
                r = q->second.front();
                q->second.pop_front();
            } else if (auto s = standing.find(action); s != standing.end()) {
                r.body = s->second;
            } else {
                r.body = refusal("unknown_action");
            }
            if (r.gate && !r.gate->isSettled())
                co_await *r.gate;
            if (r.transportFailure)
                throw std::runtime_error("no reply within 30 s");
            co_return r.body;
        };
        // Each callback carries its own copy of the sender, but all copies point to this fake, so
        // it must outlive the session.
        return std::make_shared<EngineHostSession>(
            std::move(canUse), [send] { return send("account_status", {}); },
            [send](QString refreshToken, QString userId) {
                return send("account_adopt_session", json::object{{"refresh_token", refreshToken.toStdString()},
                                                                  {"user_id", userId.toStdString()}});
            },
            [send] { return send("account_access_token", {}); }, [send] { return send("account_sign_out", {}); });
    }
    [[nodiscard]] int count(const std::string &action) const
    {
        int n = 0;
        for (const auto &f : sent)
            if (jsonString(f, "action") == action)
                ++n;
        return n;
    }
};

inline QString sessionBody(const char *access, const char *refresh, const char *userId = nullptr)
{
    json::object body{{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 3600}};
    // Without a user id the field is left out entirely rather than sent as null.
    if (userId)
        body["user_id"] = userId;
    return QString::fromStdString(encodeJson(body));
}

/// A store over fakes, with its preferences in a temporary file.
struct AccountRig
{
    // Declaration order matters: the directory must exist before the preferences take a path in
    // it, and the store comes last so that it is destroyed before the fakes it uses.
    QTemporaryDir dir;
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    FakeAuthService service;
    FakeVault vault;
    FakeGoogle google;
    RecordingPairings pairings;
    FakeEngineAccount engine;
    std::unique_ptr<AccountStore> store;

    AccountStore &make()
    {
        // A second call builds the new store before the old one is destroyed, and references from
        // the earlier call then dangle.
        store = std::make_unique<AccountStore>(
            AccountStore::Collaborators{prefs, AuthApi(QStringLiteral("https://accounts.example"), service.transport()),
                                        vault, google, &pairings, QStringLiteral("real")});
        return *store;
    }
    /// Makes and loads the store with no session to restore: it starts signed out.
    void loadSignedOut()
    {
        // These are standing answers, so later refreshes are refused too until the test scripts
        // something else.
        service.answer(QStringLiteral("/v1/token/refresh"), 401, QStringLiteral(R"({"error":"invalid_grant"})"));
        service.answer(QStringLiteral("/v1/account/identities"), 200,
                       QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
        awaitTask(make().load());
    }
    /// Signs in with an emailed code as `userId`; the session's access token is `access`.
    QCoro::Task<> signingIn(const char *userId, const char *access)
    {
        // Queued for one call, so each sign-in can bring its own user and access token; the
        // refresh token is "rt-1" each time.
        service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody(access, "rt-1", userId));
        // Needs a store already made. The task is handed back unawaited so that a test can act
        // while the sign-in is held at a gate.
        return store->signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("123"));
    }
    void signIn(const char *userId, const char *access) { awaitTask(signingIn(userId, access)); }
};

// No value means the task finished normally; its result is dropped. Exceptions of other types pass
// through to the test.
template<class T>
std::optional<AuthApiError> authFailureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const AuthApiError &e) {
        return e;
    }
    return std::nullopt;
}
