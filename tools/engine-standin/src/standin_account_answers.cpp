#include "standin_account_answers.h"

#include "engine_standin.h"
#include "standin_json.h"
#include "standin_state_store.h"

#include "kit/json.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace json = boost::json;

namespace standin {

namespace {

/// What the engine holds of its account. The session (user id and refresh token) is kept in the
/// engine's state store, which only this user can read; nothing of it is logged.
struct AccountSession
{
    std::optional<std::string> userId;
    std::string refreshToken;
    /// The account object of the last account deleted under the engine, until another is taken.
    std::optional<json::object> deletedMark;
    std::string deviceCode;
    json::object device{{"state", "idle"}};
    /// The requests for an access token waiting on the refresh in flight.
    std::vector<std::function<void(json::object)>> tokenWaiters;
};

json::object accountObject(const AccountSession &session)
{
    if (session.userId)
        return json::object{{"state", "claimed"}, {"user_id", *session.userId}};
    if (session.deletedMark)
        return *session.deletedMark;
    return json::object{{"state", "unclaimed"}};
}

json::object accountRefusal(const char *code, const AccountSession &session)
{
    return json::object{{"status", "error"}, {"code", code}, {"account", accountObject(session)}};
}

/// The service's answer: its status (0 when it could not be reached) and its JSON object.
using Done = std::function<void(int status, json::object body)>;

int g_inFlight = 0;
/// What waits for the last request to be answered.
std::vector<std::function<void()>> g_whenDone;

class ServiceClient
{
public:
    ServiceClient(EngineStandin &engine, QString baseUrl)
        : m_net(new QNetworkAccessManager(&engine))
        , m_base(std::move(baseUrl))
    {
        m_net->setProxy(QNetworkProxy::NoProxy);
    }

    void post(const char *path, const json::object &body, Done done) const
    {
        if (!m_net) {
            done(0, {});
            return;
        }
        QNetworkRequest request(QUrl(m_base + QString::fromLatin1(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_net->post(request, QByteArray::fromStdString(encodeJson(body)));
        ++g_inFlight;
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray bytes = reply->readAll();
            reply->deleteLater();
            const auto parsed = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            done(status, parsed && parsed->is_object() ? parsed->get_object() : json::object{});
            // Counted down only once the answer is kept; a request it led to is already counted.
            if (--g_inFlight == 0)
                for (auto &then : std::exchange(g_whenDone, {}))
                    then();
        });
    }

private:
    QPointer<QNetworkAccessManager> m_net;
    QString m_base;
};

std::string sha256Hex(const std::string &text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

constexpr auto kSessionPart = "account_session";

/// Writes the session as it stands, so that the engine's next run holds the same account.
void save(EngineStandin &engine, const AccountSession &session)
{
    if (session.userId && !session.refreshToken.empty())
        engine.stateStore().put(kSessionPart,
                                json::object{{"user_id", *session.userId}, {"refresh_token", session.refreshToken}});
    else
        engine.stateStore().remove(kSessionPart);
}

/// The session the engine's last run kept, when there is a whole one.
void restore(EngineStandin &engine, AccountSession &session)
{
    const json::value *kept = engine.stateStore().part(kSessionPart);
    if (!kept)
        return;
    const json::object *fields = kept->if_object();
    const std::string user = fields ? textOf(*fields, "user_id") : std::string();
    const std::string token = fields ? textOf(*fields, "refresh_token") : std::string();
    if (user.empty() || token.empty()) {
        engine.stateStore().partUnreadable(kSessionPart, "no user and refresh token");
        return;
    }
    session.userId = user;
    session.refreshToken = token;
}

/// Takes a fresh session from a refresh (or device token) answer.
void keep(EngineStandin &engine, AccountSession &session, const json::object &answer, const std::string &fallbackUser)
{
    const std::string user = textOf(answer, "user_id");
    session.userId = user.empty() ? fallbackUser : user;
    session.refreshToken = textOf(answer, "refresh_token");
    session.deletedMark.reset();
    save(engine, session);
}

/// Lets go of the session (signed out, refused or deleted at the service).
void drop(EngineStandin &engine, AccountSession &session)
{
    session.userId.reset();
    session.refreshToken.clear();
    save(engine, session);
}

/// The device sign-in after the service's answer to a poll of `code`.
void applyDevicePoll(EngineStandin &engine, AccountSession &session, int status, const json::object &body)
{
    const std::string error = textOf(body, "error");
    if (status == 200 && !textOf(body, "refresh_token").empty() && !session.userId) {
        keep(engine, session, body, {});
        session.device = json::object{{"state", "approved"}};
        session.deviceCode.clear();
    } else if (status == 200) {
        session.device = json::object{{"state", "failed"}, {"error", "engine_claimed_other_account"}};
        session.deviceCode.clear();
    } else if (error == "access_denied" || error == "expired_token") {
        session.device = json::object{{"state", error == "access_denied" ? "denied" : "expired"}};
        session.deviceCode.clear();
    } else if (error == "authorization_pending") {
        // The time left, as the service counts it.
        if (const auto *expires = body.if_contains("expires_in"))
            session.device["expires_in"] = *expires;
        session.device.erase("last_error");
    } else {
        session.device["last_error"] = status == 0 ? "auth_unavailable" : error;
    }
}

} // namespace

void installAccountServiceAnswers(EngineStandin &engine, const QString &baseUrl)
{
    auto session = std::make_shared<AccountSession>();
    restore(engine, *session);
    auto service = std::make_shared<ServiceClient>(engine, baseUrl);
    EngineStandin *self = &engine; // the handlers live and die with the engine

    engine.setAsyncHandler("account_status", [session](const json::object &, EngineStandin::Answer answer) {
        answer(json::object{{"account", accountObject(*session)}});
    });

    // A handed-over session is checked by spending it once; the engine keeps the rotated token.
    engine.setAsyncHandler(
        "account_adopt_session", [session, service, self](const json::object &request, EngineStandin::Answer answer) {
            const std::string offered = textOf(request, "refresh_token");
            const std::string userId = textOf(request, "user_id");
            if (offered.empty() || userId.empty()) {
                answer(accountRefusal("bad_request", *session));
                return;
            }
            if (session->userId && *session->userId != userId) {
                answer(accountRefusal("engine_claimed_other_account", *session));
                return;
            }
            if (session->userId) {
                // Already this account's engine: the offered copy is not needed.
                service->post("/v1/token/revoke", json::object{{"refresh_token", offered}}, [](int, json::object) {});
                answer(json::object{{"account", accountObject(*session)}, {"adopted", false}});
                return;
            }
            service->post("/v1/token/refresh", json::object{{"refresh_token", offered}},
                          [session, userId, answer, self](int status, json::object body) {
                              if (status == 0 || status >= 500) {
                                  answer(accountRefusal("auth_unavailable", *session));
                                  return;
                              }
                              if (status != 200 || textOf(body, "refresh_token").empty()) {
                                  answer(accountRefusal("invalid_refresh", *session));
                                  return;
                              }
                              keep(*self, *session, body, userId);
                              answer(json::object{{"account", accountObject(*session)}, {"adopted", true}});
                          });
        });

    // Every access token is a refresh at the service, one at a time: requests that come while one runs
    // share its answer. A session the service refuses is dropped.
    engine.setAsyncHandler(
        "account_access_token", [session, service, self](const json::object &, EngineStandin::Answer answer) {
            if (!session->userId) {
                answer(accountRefusal("not_signed_in", *session));
                return;
            }
            session->tokenWaiters.push_back(std::move(answer));
            if (session->tokenWaiters.size() > 1)
                return;
            const std::string spent = session->refreshToken;
            service->post("/v1/token/refresh", json::object{{"refresh_token", spent}},
                          [session, spent, self](int status, json::object body) {
                              json::object reply;
                              if (!session->userId || session->refreshToken != spent) {
                                  reply = accountRefusal("auth_unavailable", *session);
                              } else if (status == 0 || status >= 500) {
                                  reply = accountRefusal("auth_unavailable", *session);
                              } else if (status == 200 && !textOf(body, "access_token").empty()) {
                                  keep(*self, *session, body, *session->userId);
                                  reply = json::object{{"access_token", textOf(body, "access_token")}};
                              } else {
                                  const bool deleted = textOf(body, "error") == "account_deleted";
                                  if (deleted)
                                      session->deletedMark = json::object{
                                          {"state", "unclaimed"},
                                          {"reason", "account_deleted"},
                                          {"deleted_account_hash", sha256Hex(*session->userId)},
                                          {"generation", "1"}};
                                  drop(*self, *session);
                                  reply = accountRefusal(deleted ? "account_deleted" : "session_rejected", *session);
                              }
                              for (const EngineStandin::Answer &waiting : std::exchange(session->tokenWaiters, {}))
                                  waiting(reply);
                          });
        });

    engine.setAsyncHandler("account_sign_out", [session, service, self](const json::object &,
                                                                        EngineStandin::Answer answer) {
        const std::string held = session->refreshToken;
        drop(*self, *session);
        session->deletedMark.reset();
        if (held.empty()) {
            answer(json::object{{"account", accountObject(*session)}});
            return;
        }
        service->post("/v1/token/revoke", json::object{{"refresh_token", held}}, [session, answer](int, json::object) {
            answer(json::object{{"account", accountObject(*session)}});
        });
    });

    // Device sign-in: "begin" and "restart" each start a new one, with a new code and its whole
    // time; "peek" asks the service whether a pending one was decided and how long it has left.
    engine.setAsyncHandler("account_begin_device_signin", [session, service, self](const json::object &request,
                                                                                   EngineStandin::Answer answer) {
        const auto reply = [session, answer] { answer(json::object{{"device_signin", session->device}}); };
        const bool peek = jsonBool(request, "peek") == true;
        const bool pending = textOf(session->device, "state") == "pending" && !session->deviceCode.empty();
        if (peek && !pending) {
            reply();
            return;
        }
        if (peek) {
            const std::string code = session->deviceCode;
            service->post("/v1/device/token", json::object{{"device_code", code}},
                          [session, code, reply, self](int status, json::object body) {
                              if (session->deviceCode == code)
                                  applyDevicePoll(*self, *session, status, body);
                              reply();
                          });
            return;
        }
        session->deviceCode.clear();
        service->post("/v1/device/start",
                      json::object{{"host_install_id", kStandinHostInstallId},
                                   {"host_name", QSysInfo::machineHostName().toStdString()}},
                      [session, reply](int status, json::object body) {
                          const std::string code = textOf(body, "device_code");
                          if (status != 200 || code.empty()) {
                              session->device = json::object{
                                  {"state", "failed"},
                                  {"error", status == 0 ? "auth_unavailable" : textOf(body, "error")}};
                              reply();
                              return;
                          }
                          session->deviceCode = code;
                          json::object device{{"state", "pending"}};
                          for (const char *key : {"user_code", "verification_uri", "verification_uri_complete"})
                              device[key] = textOf(body, key);
                          if (const auto *expires = body.if_contains("expires_in"))
                              device["expires_in"] = *expires;
                          session->device = std::move(device);
                          reply();
                      });
    });
}

void whenAccountRequestsAnswered(std::function<void()> then)
{
    if (g_inFlight == 0)
        then();
    else
        g_whenDone.push_back(std::move(then));
}

} // namespace standin
