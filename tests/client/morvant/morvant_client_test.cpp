/*
 * Runs HttpMorvantClient against a scripted HTTP server on this machine and checks how replies,
 * silence and a closed port turn into a status, a command result or a MorvantException. A test
 * queues its replies first, then builds a client on the server's port and waits for each call to
 * end. The table test sends its requests through run, which folds the possible endings into one
 * value that can be compared. The clients use the system clock, so the timeout test waits in real
 * time.
 */
#include "services/morvant/morvant_client.h"

#include "kit/clock.h"
#include "morvant_fakes.h"
#include "scripted_http_server.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using Mode = ScriptedHttpServer::Reply::Mode;

// Lets a table row name its request as plain data; run turns it into the client call.
enum class Call { Status, Start, Stop };

// After run returns, exactly one member is set: status or command when the call succeeded, failure
// when it threw.
struct Outcome
{
    std::optional<MorvantStatus> status;
    std::optional<MorvantCommandResult> command;
    std::optional<MorvantException> failure;
};

Outcome run(HttpMorvantClient &client, Call call)
{
    Outcome out;
    try {
        switch (call) {
        case Call::Status:
            out.status = waitOrThrow(client.status());
            break;
        case Call::Start:
            out.command = waitOrThrow(client.startEngine());
            break;
        case Call::Stop:
            out.command = waitOrThrow(client.stopEngine());
            break;
        }
    } catch (const MorvantException &e) {
        // Only the client's own exception type is turned into a value. Anything else leaves run
        // and fails the test.
        out.failure = e;
    }
    return out;
}

QUrl baseOf(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// Both arguments are raw JSON, and an empty one leaves its key out. A text reason therefore brings
// its own quotes, while 3 yields "reason":3. "accepted" is false whatever the arguments are.
QByteArray commandReply(const QByteArray &reason, const QByteArray &status)
{
    QByteArray body = R"({"accepted":false)";
    if (!reason.isEmpty())
        body += R"(,"reason":)" + reason;
    if (!status.isEmpty())
        body += R"(,"status":)" + status;
    return body + '}';
}

} // namespace

TEST(HttpMorvantClient, JudgesEveryReplyByItsStatusAndDocument)
{
    // An empty kind means that the call must succeed. failureHttpStatus is compared on every
    // failure, so leaving it out demands a failure that carries no HTTP status.
    struct Case
    {
        const char *name;
        Call call;
        int httpStatus;
        QByteArray body;
        std::optional<MorvantErrorKind> kind = std::nullopt;
        // Only the start of the message is compared, which lets the row for a non-JSON body stop
        // at "(" and leave the parser's own words open.
        QString message = {};
        std::optional<int> failureHttpStatus = std::nullopt;
        std::optional<MorvantCommandResult> result = std::nullopt;
    };
    const auto bad = MorvantErrorKind::BadReply;
    // An override with an empty value stands for a missing key, so with both schema and phase gone
    // the message has to name schema. For commands, 202 and 409 are read as replies: a 409 is a
    // normal result with accepted false, and a reason that is not text becomes an empty one. The
    // 200, 403 and 500 rows are rejections, even where the body holds a complete status. Two rows
    // share one message, yet only the one whose body is no object expects the HTTP status 202.
    const Case cases[] = {
        {"schema 2", Call::Status, 200, statusDocument({{"schema", "2"}}), bad,
         "GET /v1/status: schema 2, but this app reads schema 1"},
        {"no notices key", Call::Status, 200, statusDocument({{"notices", ""}}), bad,
         R"(GET /v1/status: the document has no "notices")"},
        {"notices null parses", Call::Status, 200, statusDocument({{"notices", "null"}})},
        {"first missing key is schema", Call::Status, 200, statusDocument({{"schema", ""}, {"phase", ""}}), bad,
         R"(GET /v1/status: the document has no "schema")"},
        {"a phase that never reaches the wire", Call::Status, 200, statusDocument({{"phase", R"("checking")"}}), bad,
         R"(GET /v1/status: unknown phase "checking")"},
        {"fraction as text", Call::Status, 200, statusDocument({{"fraction", R"("half")"}}), bad,
         "GET /v1/status: fraction is String, expected a number"},
        {"a real port", Call::Status, 200, statusDocument({{"port", "6789.0"}}), bad,
         R"(GET /v1/status: "port" is double, expected int)"},
        {"helper_version null", Call::Status, 200, statusDocument({{"helper_version", "null"}}), bad,
         R"(GET /v1/status: "helper_version" is null)"},
        {"a notice without message", Call::Status, 200, statusDocument({{"notices", R"([{"code":"disk"}])"}}), bad,
         "GET /v1/status: a notice is not {code, message}"},
        {"not JSON at all", Call::Status, 200, "<html>", bad, "GET /v1/status: the reply is not JSON ("},
        {"409 running",
         Call::Start,
         409,
         commandReply(R"("running")", statusDocument()),
         std::nullopt,
         {},
         std::nullopt,
         MorvantCommandResult{false, QStringLiteral("running")}},
        {"202 whose status lacks open_at_login", Call::Start, 202,
         commandReply({}, statusDocument({{"open_at_login", ""}})), bad,
         R"(POST /v1/engine/start: the document has no "open_at_login")"},
        {"409 with a number reason",
         Call::Start,
         409,
         commandReply("3", statusDocument()),
         std::nullopt,
         {},
         std::nullopt,
         MorvantCommandResult{false, std::nullopt}},
        {"202 without status", Call::Start, 202, R"({"accepted":true})", bad,
         "POST /v1/engine/start: the reply is not a JSON object"},
        {"a command reply that is no object", Call::Start, 202, "[1]", bad,
         "POST /v1/engine/start: the reply is not a JSON object", 202},
        {"403 marker header", Call::Stop, 403, R"({"error":"missing_helper_header"})", MorvantErrorKind::Rejected,
         "POST /v1/engine/stop answered 403: missing_helper_header", 403},
        {"500 plain text", Call::Stop, 500, "engine room on fire\nreally", MorvantErrorKind::Rejected,
         "POST /v1/engine/stop answered 500: engine room on fire\nreally", 500},
        {"200 to a command", Call::Stop, 200, commandReply({}, statusDocument()), MorvantErrorKind::Rejected,
         QStringLiteral("POST /v1/engine/stop answered 200: ") + QString::fromUtf8(commandReply({}, statusDocument())),
         200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so neither a queued reply nor a recorded request passes to
        // the next one.
        ScriptedHttpServer server;
        server.reply(c.httpStatus, c.body);
        HttpMorvantClient client(Clock::system(), baseOf(server.port()));
        const Outcome out = run(client, c.call);
        if (c.kind) {
            ASSERT_TRUE(out.failure.has_value());
            EXPECT_EQ(out.failure->kind, *c.kind);
            EXPECT_TRUE(out.failure->message.startsWith(c.message)) << out.failure->message.toStdString();
            EXPECT_EQ(out.failure->httpStatus, c.failureHttpStatus);
            // A failure leaves no result to compare, so the checks for success below are skipped.
            continue;
        }
        ASSERT_FALSE(out.failure.has_value()) << out.failure->toString().toStdString();
        // A row without a result, such as the one with null notices, asks only that the call does
        // not fail.
        if (c.result) {
            EXPECT_EQ(out.command, c.result);
        }
    }
}

TEST(HttpMorvantClient, ReadsEveryFieldOfAGoodDocument)
{
    ScriptedHttpServer server;
    // The whole number 1 is passed for fraction and must be read as 1.0, since JSON does not tell
    // the two kinds of number apart.
    server.reply(200, statusDocument({{"phase", R"("setting_up")"},
                                      {"step", "3"},
                                      {"steps", "6"},
                                      {"label_key", R"("download")"},
                                      {"label", R"("Downloading")"},
                                      {"fraction", "1"},
                                      {"engine_version", "null"},
                                      {"notices", R"([{"code":"disk","message":"Low disk"}])"}}));
    HttpMorvantClient client(Clock::system(), baseOf(server.port()));
    const MorvantStatus status = waitOrThrow(client.status());
    // Fields not assigned below keep their defaults. engineVersion is one of them, because the
    // document gives it as null.
    MorvantStatus expected;
    expected.phase = MorvantPhase::SettingUp;
    expected.step = 3;
    expected.steps = 6;
    expected.labelKey = QStringLiteral("download");
    expected.label = QStringLiteral("Downloading");
    expected.fraction = 1.0;
    expected.appVersion = QStringLiteral("1.0.0");
    expected.helperVersion = QStringLiteral("1.0.0");
    expected.port = 6789;
    expected.imagePort = 6790;
    expected.openAtLogin = true;
    expected.notices = {{QStringLiteral("disk"), QStringLiteral("Low disk")}};
    EXPECT_EQ(status, expected);
    // Differs from the expected status only in a notice's message, which shows that the comparison
    // used above looks inside the notices.
    MorvantStatus other = expected;
    other.notices = {{QStringLiteral("disk"), QStringLiteral("Full disk")}};
    EXPECT_NE(other, expected);
}

TEST(HttpMorvantClient, SilenceBeforeOrAfterTheHeadIsATimeout)
{
    // HeadOnly sends the response head and then stops. The limit thus has to cover the body too,
    // and not end with the arrival of the head.
    for (const Mode mode : {Mode::Silent, Mode::HeadOnly}) {
        SCOPED_TRACE(mode == Mode::Silent ? "before the head" : "after the head");
        ScriptedHttpServer server;
        server.push({mode, 200, statusDocument()});
        // A short limit in real time, so the two rounds together wait about 0.6 s.
        HttpMorvantClient client(Clock::system(), baseOf(server.port()), 300ms);
        const Outcome out = run(client, Call::Status);
        ASSERT_TRUE(out.failure.has_value());
        EXPECT_EQ(out.failure->kind, MorvantErrorKind::Timeout);
        EXPECT_EQ(out.failure->message,
                  QStringLiteral("GET /v1/status on 127.0.0.1:%1 did not answer within 300 ms").arg(server.port()));
    }
}

TEST(HttpMorvantClient, AClosedPortIsUnreachable)
{
    quint16 port = 0;
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of the
        // block, which leaves a port number with no listener behind it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    HttpMorvantClient client(Clock::system(), baseOf(port));
    const Outcome out = run(client, Call::Start);
    ASSERT_TRUE(out.failure.has_value());
    EXPECT_EQ(out.failure->kind, MorvantErrorKind::Unreachable);
    // The text after the address is left open, so only the request and the port are pinned.
    EXPECT_TRUE(out.failure->message.startsWith(QStringLiteral("POST /v1/engine/start on 127.0.0.1:%1: ").arg(port)))
        << out.failure->message.toStdString();
}

TEST(HttpMorvantClient, SendsTheMarkerHeaderAndOnlyTheUninstallCarriesABody)
{
    ScriptedHttpServer server;
    // Replies are used up in request order: one status, then one for each uninstall. The command
    // replies need a full status document, since a 202 without one is an error.
    server.reply(200, statusDocument());
    server.reply(202, R"({"accepted":true,"status":)" + statusDocument() + '}');
    server.reply(202, R"({"accepted":true,"status":)" + statusDocument() + '}');
    HttpMorvantClient client(Clock::system(), QUrl(QStringLiteral("http://localhost:%1").arg(server.port())));
    (void)waitOrThrow(client.status());
    EXPECT_TRUE(waitOrThrow(client.uninstall(true)).accepted);
    EXPECT_TRUE(waitOrThrow(client.uninstall(false)).accepted);
    ASSERT_EQ(server.requests().size(), 3);

    const QByteArray get = server.requests()[0];
    EXPECT_TRUE(get.startsWith("GET /v1/status HTTP/1.1\r\n")) << get.toStdString();
    EXPECT_TRUE(get.contains("\r\nX-Tavolune-Helper: 1\r\n"));
    EXPECT_TRUE(get.contains("\r\nHost: localhost:" + QByteArray::number(server.port()) + "\r\n"));
    // Header names ignore case, so the request is lowered before the search. Otherwise another
    // spelling would slip past this check.
    EXPECT_FALSE(get.toLower().contains("content-type"));

    // Pairs each uninstall request with its body. Index 0 is the status request, so these start at
    // 1.
    for (const auto &[index, body] : {std::pair{1, QByteArray(R"({"remove_library_data":true})")},
                                      std::pair{2, QByteArray(R"({"remove_library_data":false})")}}) {
        const QByteArray post = server.requests()[index];
        // The blank line ends the headers, and skipping its four bytes leaves exactly the body.
        const qsizetype split = post.indexOf("\r\n\r\n");
        EXPECT_TRUE(post.startsWith("POST /v1/uninstall HTTP/1.1\r\n"));
        EXPECT_TRUE(post.contains("\r\nX-Tavolune-Helper: 1\r\n"));
        EXPECT_TRUE(post.contains("\r\nContent-Type: application/json\r\n"));
        EXPECT_FALSE(post.toLower().contains("origin:"));
        EXPECT_EQ(post.mid(split + 4), body);
    }
}

// The constructor itself throws, so no request is ever made to the address.
TEST(HttpMorvantClient, RefusesABaseAddressOffLoopback)
{
    try {
        HttpMorvantClient client(Clock::system(), QUrl(QStringLiteral("http://192.168.1.5:6788")));
        // FAIL returns from the test, so the default address below is checked only after the
        // refusal was seen.
        FAIL() << "a LAN address was taken";
    } catch (const std::invalid_argument &e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("baseUri"), std::string::npos) << text;
        EXPECT_NE(text.find("the morvant listens on loopback only"), std::string::npos) << text;
    }
    EXPECT_EQ(HttpMorvantClient(Clock::system()).baseUri(), QUrl(QStringLiteral("http://127.0.0.1:6788")));
}
