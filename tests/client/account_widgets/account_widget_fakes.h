/*
 * Plays the two outside parties of a sign-in, the engine's device request and the Google adapter,
 * from answers the test prepares. Engine replies come off a queue, one per request in the order
 * they were pushed, while the Google fake gives back whatever its fields hold when it is called. A
 * reply or a silent attempt with a gate stays suspended until the test settles that gate, which
 * lets a test look at the state in between.
 */
#pragma once

#include "client/account/account_fakes.h"
#include "state/account/engine_device_signin.h"

#include <deque>
#include <memory>

/// The engine's "account_begin_device_signin" as a queue of replies the test fills; a reply may wait
/// on a gate the test opens. Every request's fields are kept.
struct ScriptedDeviceSignin
{
    struct Reply
    {
        json::object body;
        // Null means the reply is given without waiting.
        std::shared_ptr<OneShot<bool>> gate = {};
    };
    std::deque<Reply> replies;
    std::vector<json::object> asked;

    static json::object pending(const char *code, int expiresIn, const char *lastError = nullptr)
    {
        json::object signin{{"state", "pending"},
                            {"user_code", code},
                            {"verification_uri", "https://accounts.example/device"},
                            {"verification_uri_complete", std::string("https://accounts.example/device?code=") + code},
                            {"expires_in", expiresIn}};
        if (lastError)
            signin["last_error"] = lastError;
        return json::object{{"status", "success"}, {"device_signin", signin}};
    }
    static json::object state(const char *name, const char *error = nullptr)
    {
        json::object signin{{"state", name}};
        if (error)
            signin["error"] = error;
        return json::object{{"status", "success"}, {"device_signin", signin}};
    }
    static json::object refusal(const char *code) { return json::object{{"status", "error"}, {"code", code}}; }

    // The gate comes back only for a held reply. With held false the result is null, so there is
    // nothing to settle.
    std::shared_ptr<OneShot<bool>> push(json::object body, bool held = false)
    {
        auto gate = held ? std::make_shared<OneShot<bool>>() : nullptr;
        replies.push_back(Reply{std::move(body), gate});
        return gate;
    }
    // Counts the requests that carry the field, whatever its value.
    [[nodiscard]] int peeks() const
    {
        int n = 0;
        for (const auto &f : asked)
            n += f.contains("peek") ? 1 : 0;
        return n;
    }
    [[nodiscard]] int restarts() const
    {
        int n = 0;
        for (const auto &f : asked)
            n += f.contains("restart") ? 1 : 0;
        return n;
    }

    // The callable keeps a pointer to this object, so the fake must stay in place and outlive
    // whoever holds it.
    EngineDeviceSignin::Ask ask()
    {
        return [this](json::object fields) -> QCoro::Task<json::object> {
            // Recorded before the queue is looked at, so a request that fails for want of a reply
            // is still counted.
            asked.push_back(fields);
            if (replies.empty())
                throw HostSessionError(QStringLiteral("transport"), QStringLiteral("no reply"));
            Reply r = replies.front();
            // Taken off before any wait, so a second request made meanwhile gets the next reply
            // and not this one.
            replies.pop_front();
            if (r.gate && !r.gate->isSettled())
                co_await *r.gate;
            co_return r.body;
        };
    }
};

/// A Google adapter whose answers the test sets: a token, none (cancelled) or a failure.
class ScriptedGoogle final : public GoogleSignInAdapter
{
public:
    bool available = true;
    std::optional<QString> token;
    std::exception_ptr failure;
    std::shared_ptr<OneShot<bool>> silentGate; // the silent attempt waits on it when set
    int obtains = 0;
    int silents = 0;

    [[nodiscard]] bool isAvailable() const override { return available; }
    QCoro::Task<std::optional<QString>> obtainIdToken() override
    {
        ++obtains;
        // A set failure wins over a set token.
        if (failure)
            std::rethrow_exception(failure);
        std::optional<QString> copy = token;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> attemptSilentIdToken() override
    {
        ++silents;
        if (silentGate && !silentGate->isSettled())
            co_await *silentGate;
        // Even a released silent attempt yields no token.
        co_return std::nullopt;
    }
    QCoro::Task<> clearCredentialState() override { co_return; }
};
