#include "engine_standin.h"
#include "kit/crypto_primitives.h"
#include "kit/json.h"
#include "models/guest/pairing_envelope.h"
#include "standin_guest_host.h"
#include "support/wait.h"

#include <QNetworkProxy>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

class GuestHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        standin::installGuestHost(engine, state);
        // Keeps a proxy configured for the application or the system from taking the loopback
        // connection.
        socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { inbox.push_back(parseJson(text.toStdString())->as_object()); });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.port())));
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }

    json::object ask(json::object request)
    {
        request["request_id"] = "r" + std::to_string(++m_ids);
        // The reply is recognised by the inbox growing past this size, not by its request_id, so a
        // second request must wait until the first is answered.
        const std::size_t before = inbox.size();
        socket.sendTextMessage(QString::fromStdString(encodeJson(request)));
        EXPECT_TRUE(waitUntil([&] { return inbox.size() > before; }));
        return inbox.back();
    }

    std::shared_ptr<standin::GuestHostState> state = std::make_shared<standin::GuestHostState>();
    EngineStandin engine;
    QWebSocket socket;
    std::vector<json::object> inbox;

private:
    int m_ids = 0;
};

} // namespace

TEST_F(GuestHostTest, AnAccountProofGetsAPairingThatTheChallengeThenAccepts)
{
    const PairingKeyPair keys = X25519PairingCrypto::newKeyPair();
    const json::object first = ask({{"action", "register_guest"},
                                    {"join_secret", state->joinSecret},
                                    {"account_sub", "user-1"},
                                    {"host_proof", "proof-1"},
                                    {"pairing_pubkey", keys.publicKeyBase64().toStdString()}});
    EXPECT_EQ(jsonString(first, "connection_class"), "host");
    EXPECT_EQ(jsonString(first, "host_match"), "matched");
    // The pairing is opened with the key pair whose public half went out in the request.
    const json::object opened = keys.open(*jsonObject(first, "pairing"));
    const QString pairingId = *jsonQString(opened, "pairing_id");
    const QString secret = *jsonQString(opened, "pairing_secret");

    const json::object challenge = ask({{"action", "get_pair_challenge"}, {"pairing_id", pairingId.toStdString()}});
    const QString nonce = *jsonQString(challenge, "nonce");
    const std::string hmac = X25519PairingCrypto::hmacHex(nonce, secret).toStdString();
    const json::object rejoin = ask({{"action", "register_guest"},
                                     {"join_secret", ""},
                                     {"pairing_id", pairingId.toStdString()},
                                     {"pairing_hmac", hmac}});
    EXPECT_EQ(jsonString(rejoin, "host_match"), "paired");

    // A spent nonce, and a wrong answer to a fresh one, are refused.
    const json::object replay = ask({{"action", "register_guest"},
                                     {"join_secret", ""},
                                     {"pairing_id", pairingId.toStdString()},
                                     {"pairing_hmac", hmac}});
    EXPECT_EQ(jsonString(replay, "error"), "bad_pairing");
    (void)ask({{"action", "get_pair_challenge"}, {"pairing_id", pairingId.toStdString()}});
    // The challenge just before this gives a fresh nonce. Without it the refusal could come from
    // the spent one, as both cases answer bad_pairing.
    const json::object wrong = ask({{"action", "register_guest"},
                                    {"join_secret", ""},
                                    {"pairing_id", pairingId.toStdString()},
                                    {"pairing_hmac", std::string(64, '0')}});
    EXPECT_EQ(jsonString(wrong, "error"), "bad_pairing");
}

TEST_F(GuestHostTest, RefusalsByKnobAndTheGuestSwitch)
{
    // With no account_sub or host_proof, the right join secret alone gives the guest class.
    const json::object guest = ask({{"action", "register_guest"}, {"join_secret", state->joinSecret}, {"guid", "g-1"}});
    EXPECT_EQ(jsonString(guest, "connection_class"), "guest");
    EXPECT_EQ(jsonInt(guest, "media_token_expires_in_s"), 900);

    // The knob covers one request: this one has the right secret and is still refused, while the
    // next gets bad_join_secret for its own wrong secret.
    state->nextRefusal = "account_mismatch";
    EXPECT_EQ(
        jsonString(ask({{"action", "register_guest"}, {"join_secret", state->joinSecret}, {"guid", "g"}}), "error"),
        "account_mismatch");
    EXPECT_EQ(jsonString(ask({{"action", "register_guest"}, {"join_secret", "nope"}, {"guid", "g"}}), "error"),
              "bad_join_secret");
    state->proofIsValid = [](const std::string &, const std::string &) { return false; };
    EXPECT_EQ(jsonString(ask({{"action", "register_guest"},
                              {"join_secret", state->joinSecret},
                              {"account_sub", "u"},
                              {"host_proof", "forged"}}),
                         "error"),
              "bad_host_proof");

    int closeCode = 0;
    // Connected before the switch is thrown, because the close can follow the reply at once and
    // its code would be missed.
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { closeCode = socket.closeCode(); });
    const json::object off = ask({{"action", "set_guests_allowed"}, {"allowed", false}});
    EXPECT_EQ(jsonBool(off, "guests_allowed"), false);
    // The one guest is this socket, registered at the top of the test; the refused attempts since
    // then add nothing to the count.
    EXPECT_EQ(jsonInt(off, "disconnected_guests"), 1);
    ASSERT_TRUE(waitUntil([&] { return closeCode != 0; }));
    // 1008 is the WebSocket close code for a policy violation.
    EXPECT_EQ(closeCode, 1008);
}
