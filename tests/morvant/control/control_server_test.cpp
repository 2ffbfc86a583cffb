/*
 * Runs the control server on real loopback sockets and checks its replies byte for byte, its log
 * lines and its rule that connections of other users are dropped unread. A connection first has
 * its owner looked up, then its request is read, routed to the handler and answered, and the
 * server closes it; the tests rely on that close to know that a reply is complete. The fixture
 * holds the log and the handler that the server shares with the test. Later tests cover the bind
 * retry, commands handed to the main thread and the limits on log lines, and the last ones check
 * the text and table helpers without a server.
 */
#include "core/control/control_server.h"
#include "core/control/published_control.h"
#include "core/files/helper_log.h"
#include "core/http/sorted_json.h"
#include "core/json/quoted.h"

#include "fake_control_handler.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

/// Answers a fixed owner for every connection, or none.
class FixedOwner final : public PeerOwnerSource
{
public:
    // Takes an optional so that a test can also stand for a lookup that finds no socket.
    explicit FixedOwner(std::optional<uid_t> owner)
        : m_owner(owner)
    {}
    using PeerOwnerSource::ownerOf;
    // An override hides the base's other functions of the same name; the using-declaration above
    // keeps them callable.
    [[nodiscard]] std::optional<uid_t> ownerOf(const TcpEndpoint &, const TcpEndpoint &) const override
    {
        return m_owner;
    }

private:
    std::optional<uid_t> m_owner;
};

/// Answers the given owners one connection after the other.
class OwnersInTurn final : public PeerOwnerSource
{
public:
    explicit OwnersInTurn(std::vector<std::optional<uid_t>> owners)
        : m_owners(std::move(owners))
    {}
    using PeerOwnerSource::ownerOf;
    // Each call uses up one entry, so the n-th connection gets the n-th owner. Once the list is
    // used up the answer is "not found", not a repeat of the last owner.
    [[nodiscard]] std::optional<uid_t> ownerOf(const TcpEndpoint &, const TcpEndpoint &) const override
    {
        const std::lock_guard guard(m_lock);
        return m_next < m_owners.size() ? m_owners[m_next++] : std::nullopt;
    }

private:
    const std::vector<std::optional<uid_t>> m_owners;
    // The lookup is const and happens on the server's side while the test runs on its own thread.
    // The position therefore has to be mutable, and it is guarded by this lock.
    mutable std::mutex m_lock;
    mutable std::size_t m_next = 0;
};

/// How often `part` stands in `text`.
std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    // Goes on behind each hit, so overlapping hits count once. `part` must not be empty, or the
    // search would stay in place.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

/// A blocking loopback client; every read waits at most 10 s so a broken server fails the test.
class Client
{
public:
    explicit Client(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Ten seconds and no microseconds, applied to each single receive and not to the whole
        // reply.
        timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // Kept as a flag and not asserted here, because for one test a refused connection is the
        // expected result.
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }

    [[nodiscard]] bool connected() const { return m_connected; }
    void send(const std::string &bytes)
    {
        // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error.
        // Without it SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    /// Everything until the server closes the connection.
    [[nodiscard]] std::string readAll()
    {
        std::string out;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero means the server closed; a negative value means the time limit or a reset. Both
            // return what has arrived so far, so an empty string stands for "no answer".
            if (n <= 0)
                return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Writes a request that passes the router's checks. The port belongs in the Host header, which is
// why each caller passes the port the server actually got.
std::string request(const std::string &method, const std::string &path, std::uint16_t port,
                    const std::string &body = {})
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                       + "\r\nX-Tavolune-Helper: 1\r\n";
    // Without a body there is no Content-Length line, and the request ends at the blank line.
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

class ControlServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logPath = m_dir.filePath(QStringLiteral("morvant.log")).toStdString();
        m_log = std::make_unique<HelperLog>(m_logPath, false);
        HelperState running;
        running.phase = Phase::Running;
        running.engineAlive = true;
        m_handler = std::make_shared<FakeControlHandler>(running);
    }

    // Port 0 lets the system pick a free one, so tests do not collide; the number to connect to
    // comes from boundPort. By default the peer's owner is this user, so connections are let in.
    std::uint16_t startServer(std::shared_ptr<const PeerOwnerSource> owners = std::make_shared<FixedOwner>(::getuid()))
    {
        m_server = std::make_unique<ControlServer>(0, *m_handler, *m_log, std::move(owners));
        const auto started = m_server->start(1);
        // EXPECT and not ASSERT, as an ASSERT needs a function that returns nothing.
        EXPECT_TRUE(started);
        return m_server->boundPort();
    }

    // Opens the file anew on each call, so a test can read the log while the server is still
    // writing to it.
    [[nodiscard]] std::string logText() const
    {
        std::ifstream file(m_logPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Members are destroyed in reverse order: the server goes first, then the handler and the log
    // it was given, and the folder with the log file last.
    QTemporaryDir m_dir;
    std::string m_logPath;
    std::unique_ptr<HelperLog> m_log;
    std::shared_ptr<FakeControlHandler> m_handler;
    std::unique_ptr<ControlServer> m_server;
};

// Spells out the whole reply, headers in alphabetical order included, so that a change to any byte
// of the format is noticed.
std::string expectedStatusReply()
{
    HelperState running;
    running.phase = Phase::Running;
    const std::string body = *encodeSortedJson(StatusDocument::make(running, "1.0.0", std::nullopt, false).toJson());
    return "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\nContent-Type: application/json\r\n\r\n" + body;
}

} // namespace

TEST_F(ControlServerTest, AnswersStatusExactlyAndLogsOnlyOtherReplies)
{
    // Three requests, each on a connection of its own, since the server closes after one reply.
    // The status poll must leave no line in the log; the accepted command and the 404 must leave
    // one each.
    const std::uint16_t port = startServer();
    {
        Client client(port);
        ASSERT_TRUE(client.connected());
        client.send(request("GET", "/v1/status", port));
        EXPECT_EQ(client.readAll(), expectedStatusReply());
    }
    {
        Client client(port);
        client.send(request("POST", "/v1/engine/stop", port));
        EXPECT_NE(client.readAll().find("HTTP/1.1 202 Accepted\r\n"), std::string::npos);
    }
    // Control characters in a path must not reach the log raw.
    {
        Client client(port);
        // The path holds an escape character, a line feed and a backslash. The lone line feed does
        // not end the request line, so all of it reaches the router as one unknown path.
        client.send(request("GET", "/x\x1b[2J\ny\\", port));
        EXPECT_NE(client.readAll().find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
    }
    // Stopped before the log is read, so that the lines of all three requests are there.
    m_server->stop();
    const std::string log = logText();
    EXPECT_NE(log.find("INFO control endpoint listening on 127.0.0.1:" + std::to_string(port) + "\n"),
              std::string::npos);
    EXPECT_EQ(log.find("/v1/status"), std::string::npos);
    EXPECT_NE(log.find("INFO control endpoint: POST /v1/engine/stop -> 202\n"), std::string::npos);
    EXPECT_NE(log.find("INFO control endpoint: GET /x\\u{1b}[2J\\ny\\\\ -> 404\n"), std::string::npos);
    EXPECT_TRUE(m_handler->submitted() == std::vector<ControlCommand>{ControlCommands::StopEngine{}});
}

TEST_F(ControlServerTest, ClosesASilentClientAndServesTheNext)
{
    const std::uint16_t port = startServer();
    Client silent(port);
    ASSERT_TRUE(silent.connected());
    std::string nextReply;
    // The second client needs a thread of its own, because waiting for the silent connection to
    // close blocks this one.
    std::thread next([&] {
        Client client(port);
        client.send(request("GET", "/v1/status", port));
        nextReply = client.readAll();
    });
    EXPECT_EQ(silent.readAll(), "");
    // The reply is written by the other thread and may be read only after the join.
    next.join();
    EXPECT_EQ(nextReply, expectedStatusReply());
}

TEST_F(ControlServerTest, AnswersARequestSplitAcrossWrites)
{
    const std::uint16_t port = startServer();
    Client client(port);
    const std::string whole = request("POST", "/v1/uninstall", port, R"({"remove_library_data":true})");
    // The first 30 bytes hold the 29-byte request line and the H of Host; the next 40 end inside
    // the marker header. The body arrives with the last part, so the server has to gather the head
    // across reads and then wait for the length it announced.
    client.send(whole.substr(0, 30));
    // The pauses make it likely that the parts arrive in separate reads instead of being joined on
    // the way.
    std::this_thread::sleep_for(50ms);
    client.send(whole.substr(30, 40));
    std::this_thread::sleep_for(50ms);
    client.send(whole.substr(70));
    EXPECT_NE(client.readAll().find("HTTP/1.1 202 Accepted\r\n"), std::string::npos);
    EXPECT_TRUE(m_handler->submitted() == std::vector<ControlCommand>{ControlCommands::Uninstall{true}});
}

TEST_F(ControlServerTest, AnswersMalformedAndOversizedRequestsWith400)
{
    const std::uint16_t port = startServer();
    struct Case
    {
        const char *name;
        std::string bytes;
        std::string reason;
    };
    // The oversized head has no blank line, so the server must answer on size alone, without
    // waiting for the end of the headers.
    const std::vector<Case> cases = {
        {"oversized head", "GET /v1/status HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a'), "headers too large"},
        {"malformed request line", "GET /v1/status\r\n\r\n", "malformed request line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        client.send(c.bytes);
        const std::string reply = client.readAll();
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 400 Bad Request");
        // The client gets the same general error in both cases; the exact reason goes to the log.
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), R"({"error":"bad_request"})");
        // Nothing but the end of the reply orders this check, so the line must have been written
        // before the connection closes.
        EXPECT_NE(logText().find("INFO control endpoint: bad request (" + c.reason + ")\n"), std::string::npos);
    }
}

// A refused peer gets no HTTP answer, not even an error: its connection just closes. That no
// snapshot was taken and no command submitted shows that the request did not reach the handler.
TEST_F(ControlServerTest, RefusesConnectionsOfOtherUsersBeforeReading)
{
    struct Case
    {
        const char *name;
        std::optional<uid_t> owner;
        std::string logged;
    };
    // An owner that cannot be determined is treated like a foreign one, so a failed lookup refuses
    // the connection.
    const std::vector<Case> cases = {
        {"another user", ::getuid() + 1, "(user " + std::to_string(::getuid() + 1) + ")"},
        {"no socket found", std::nullopt, "(owner not found)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = startServer(std::make_shared<FixedOwner>(c.owner));
        Client client(port);
        client.send(request("POST", "/v1/engine/stop", port));
        EXPECT_EQ(client.readAll(), "");
        EXPECT_TRUE(m_handler->submitted().empty());
        EXPECT_EQ(m_handler->snapshots(), 0);
        EXPECT_NE(logText().find("control endpoint: refused a connection from 127.0.0.1:"), std::string::npos);
        // Both cases write to the same log file, so the text in brackets is what ties a line to
        // its case.
        EXPECT_NE(logText().find(c.logged), std::string::npos);
        // Ends this server before the next case starts one with another owner source.
        m_server.reset();
    }
}

TEST_F(ControlServerTest, AnotherUsersProgramPollingThePortIsRefusedEveryTimeAndLoggedOncePerUser)
{
    const uid_t other = ::getuid() + 1;
    const uid_t third = ::getuid() + 2;
    // Seven refused connections from three kinds of owner must give three lines. The other user
    // returns after the third one and again after the unknown ones without a new line, so the
    // server has to remember more than the last owner it refused.
    const std::vector<std::optional<uid_t>> owners{other, other, third, other, std::nullopt, std::nullopt, other};
    const std::uint16_t port = startServer(std::make_shared<OwnersInTurn>(owners));
    for (std::size_t i = 0; i < owners.size(); ++i) {
        SCOPED_TRACE(i);
        Client client(port);
        client.send(request("GET", "/v1/status", port));
        EXPECT_EQ(client.readAll(), "") << "a connection of another user was answered";
    }
    m_server->stop();
    EXPECT_EQ(m_handler->snapshots(), 0);
    const std::string log = logText();
    EXPECT_EQ(occurrences(log, "control endpoint: refused a connection from"), 3u) << log;
    for (const std::string &who : {"(user " + std::to_string(other) + ")", "(user " + std::to_string(third) + ")",
                                   std::string("(owner not found)")})
        EXPECT_EQ(occurrences(log, who), 1u) << who << " in\n" << log;
}

// Uses the real table lookup instead of a fixed owner: the test's own client must be recognised as
// this user and get its answer.
TEST_F(ControlServerTest, TheKernelTableNamesThisUserAsTheOwner)
{
    const std::uint16_t port = startServer(std::make_shared<ProcNetTcpOwner>());
    Client client(port);
    client.send(request("GET", "/v1/status", port));
    EXPECT_EQ(client.readAll(), expectedStatusReply());
}

// The exact lookup asks the kernel for one socket: this user's client end is found, an end that
// does not exist is not.
TEST_F(ControlServerTest, TheKernelsSocketLookupNamesThisUserAsTheOwner)
{
    const std::uint16_t port = startServer(std::make_shared<SockDiagOwner>());
    Client client(port);
    client.send(request("GET", "/v1/status", port));
    EXPECT_EQ(client.readAll(), expectedStatusReply());

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system chooses one at bind, and getsockname reads it back for the
    // connect and the lookup.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&server), sizeof server), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof server;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&server), &length);
    const int outgoing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds without an accept, as the kernel completes the connection from the listen queue.
    // Both ends then exist for the lookup.
    ASSERT_EQ(::connect(outgoing, reinterpret_cast<const sockaddr *>(&server), sizeof server), 0);
    sockaddr_in peer{};
    length = sizeof peer;
    ::getsockname(outgoing, reinterpret_cast<sockaddr *>(&peer), &length);
    const SockDiagOwner owners;
    // The peer's end comes first, then the server's. The order matters, because both ends of a
    // loopback connection are sockets on this machine.
    EXPECT_EQ(owners.ownerOf(peer, server), ::getuid());
    sockaddr_in nobody = peer;
    // Changes the peer's port and nothing else, so no connection matches the pair. The lookup must
    // then say so and not fall back to a near match.
    nobody.sin_port = htons(1);
    EXPECT_EQ(owners.ownerOf(nobody, server), std::nullopt);
    ::close(outgoing);
    ::close(listener);
}

// A second stop has no effect: the closing line stands in the log once. After that the port no
// longer takes connections.
TEST_F(ControlServerTest, StopClosesOnceAndFreesThePort)
{
    const std::uint16_t port = startServer();
    m_server->stop();
    m_server->stop();
    const std::string log = logText();
    const std::size_t first = log.find("control endpoint closed");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("control endpoint closed", first + 1), std::string::npos);
    m_server.reset();
    EXPECT_FALSE(Client(port).connected());
}

TEST_F(ControlServerTest, BindRetriesWhileThePortIsTaken)
{
    // Hold a port, then let it go while the server retries.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0 here as well; the number the system picked becomes the one both
    // servers below ask for.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    // The holder is still listening, so the short limit of 0.05 runs out, and the error carries
    // both the port and the cause.
    ControlServer refused(port, *m_handler, *m_log);
    const auto failed = refused.start(0.05);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ControlServerError::bindFailed(port, EADDRINUSE));
    EXPECT_EQ(failed.error().text(),
              "bindFailed(port: " + std::to_string(port) + ", errno: " + std::to_string(EADDRINUSE) + ")");

    // Frees the port after 300 ms, while the second server is already trying to bind. Its limit of
    // 30 is long enough to see that happen.
    std::thread release([holder] {
        std::this_thread::sleep_for(300ms);
        ::close(holder);
    });
    ControlServer patient(port, *m_handler, *m_log);
    const auto started = patient.start(30);
    // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the program.
    release.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(started.value(), port);
}

// The whole road of a command: the reply carries the status published before it, the main queue
// carries it out, and the next status shows the result.
TEST_F(ControlServerTest, CommandsRunOnTheMainQueueAndShowInTheNextStatus)
{
    // Belongs to the main thread. Other threads see it just as published snapshots, so the state
    // itself needs no lock.
    HelperState state;
    state.phase = Phase::Running;
    state.engineAlive = true;
    const auto document = [](const HelperState &s) { return StatusDocument::make(s, "1.0.0", std::nullopt, false); };
    const std::thread::id mainThread = std::this_thread::get_id();
    int carriedOut = 0;
    // Declared before it is built, because the command callback refers to it in order to publish
    // the new status.
    std::unique_ptr<PublishedControl> control;
    control = std::make_unique<PublishedControl>(
        [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); },
        [&](const ControlCommand &command) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            // Applies the command to the state first and publishes afterwards, so the next status
            // request shows the result.
            const auto effects = state.reduce(HelperEvents::Command{command}, WallTime{});
            control->publish(document(state), state);
            // Counts a command only if it led to effects; one that changed nothing would leave the
            // wait below unfinished.
            carriedOut += effects.empty() ? 0 : 1;
        },
        ControlSnapshot{document(state), state});
    ControlServer server(0, *control, *m_log, std::make_shared<FixedOwner>(::getuid()));
    ASSERT_TRUE(server.start(1));
    const std::uint16_t port = server.boundPort();

    // Runs on the main thread and blocks it until the reply is complete. The queued command cannot
    // run meanwhile, which is why the replies can be predicted.
    const auto bodyOf = [&](const std::string &bytes) {
        Client client(port);
        client.send(bytes);
        const std::string reply = client.readAll();
        return reply.substr(reply.find("\r\n\r\n") + 4);
    };
    EXPECT_EQ(bodyOf(request("POST", "/v1/engine/stop", port)),
              R"({"accepted":true,"status":)" + *encodeSortedJson(document(state).toJson()) + "}");
    // The stop is accepted but not yet carried out, since the main thread has not returned to its
    // queue. The status still says running.
    EXPECT_NE(bodyOf(request("GET", "/v1/status", port)).find(R"("phase":"running")"), std::string::npos);
    // Lets the main thread work through its queue until the command has run.
    ASSERT_TRUE(waitUntil([&] { return carriedOut == 1; }));
    EXPECT_NE(bodyOf(request("GET", "/v1/status", port)).find(R"("phase":"stopped")"), std::string::npos);
    // The internal phase is Stopping while the status document already calls it "stopped": the
    // document has fewer names than the state has phases.
    EXPECT_EQ(state.phase, Phase::Stopping);
}

// What any web page can send: refusals of one kind go to the log at most once a second, with the
// count of those left out, and a long path or method only with its first 200 bytes; accepted
// commands keep a line each, and the client's own status polls are answered all along.
TEST_F(ControlServerTest, RefusalsOfOneKindAreLoggedOnceASecondWithTheirCountAndLongPathsClipped)
{
    // Shared and atomic, because the server reads it while the test changes it. The clock function
    // holds its own reference, so the value outlives this test body if an assertion leaves early.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0); // milliseconds of the server's clock
    m_server = std::make_unique<ControlServer>(0, *m_handler, *m_log, std::make_shared<FixedOwner>(::getuid()),
                                               ::getuid(), [now] {
                                                   return LineThrottle::Clock::time_point{} + std::chrono::milliseconds(
                                                              now->load());
                                               });
    ASSERT_TRUE(m_server->start(1));
    const std::uint16_t port = m_server->boundPort();
    const auto reply = [port](const std::string &bytes) {
        Client client(port);
        client.send(bytes);
        const std::string text = client.readAll();
        return text.substr(0, text.find("\r\n"));
    };
    // 8101 bytes with the slash: long enough to be clipped, but still below the size at which the
    // head is rejected with 400.
    const std::string longPath = "/" + std::string(8100, 'a');
    // Has no marker header, so the answer is 403 whatever the path is.
    const std::string fromAPage = "GET " + longPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const std::string longMethod = std::string(300, 'G') + " /v1/status HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + std::to_string(port) + "\r\n\r\n";
    // The clock stands still during the loop. It makes 30 refusals with 403, and at rounds 0, 10
    // and 20 one each of 404, 400 and an accepted stop. Of each kind of refusal the first is
    // logged at once and the rest are held; the three stops are logged each time.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(reply(fromAPage), "HTTP/1.1 403 Forbidden");
        if (i % 10 == 0) {
            EXPECT_EQ(reply(request("GET", "/v1/status", port)), "HTTP/1.1 200 OK");
            EXPECT_EQ(reply(request("GET", "/nope", port)), "HTTP/1.1 404 Not Found");
            EXPECT_EQ(reply(request("POST", "/v1/engine/stop", port)), "HTTP/1.1 202 Accepted");
            EXPECT_EQ(reply("GET /v1/status\r\n\r\n"), "HTTP/1.1 400 Bad Request");
        }
    }
    // The 31st refusal with 403, and the last one held. It counts as the same kind as the long
    // paths, since the kind does not depend on method or path.
    EXPECT_EQ(reply(longMethod), "HTTP/1.1 403 Forbidden");

    // The first 200 bytes are the slash and 199 letters; the number in brackets is the full
    // length.
    const std::string clipped = "INFO control endpoint: GET /" + std::string(199, 'a') + "\u2026 (8101 bytes) -> 403";
    std::string log = logText();
    EXPECT_EQ(occurrences(log, clipped + "\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "INFO control endpoint: GET /nope -> 404\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "INFO control endpoint: bad request (malformed request line)\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "INFO control endpoint: POST /v1/engine/stop -> 202\n"), 3u) << log;

    // A second later the last refusal held of each kind goes out with the count of the others.
    now->store(1000);
    ASSERT_TRUE(waitUntil([&] {
        log = logText();
        return log.find("-> 404 (1 more like it left out)") != std::string::npos;
    })) << log;
    // Thirty refusals with 403 were held: 29 with the long path and the one with the long method.
    // The last is written out, and the other 29 become the count.
    ASSERT_TRUE(waitUntil([&] {
        log = logText();
        return log.find(" /v1/status -> 403 (29 more like it left out)\n") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("INFO control endpoint: " + std::string(200, 'G') + "\u2026 (300 bytes) /v1/status -> 403"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INFO control endpoint: bad request (malformed request line) (1 more like it left out)\n"),
              std::string::npos)
        << log;

    // What is held when the server stops still goes out.
    EXPECT_EQ(reply(fromAPage), "HTTP/1.1 403 Forbidden");
    // The refusal just before falls into the same second as the lines released above, so it is
    // held. Stopping has to write it out, or it would be lost.
    m_server->stop();
    m_server.reset();
    log = logText();
    // The second hit ends right after the status: a single held refusal has no count added.
    EXPECT_EQ(occurrences(log, clipped + "\n"), 2u) << log;
    // The first refusal, the long method with its count, and the one written at the stop.
    EXPECT_EQ(occurrences(log, "-> 403"), 3u) << log;
    // At most 200 bytes of the method and of the path, and the line's fixed words.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 500u) << line;
}

TEST(ControlServerLog, ClipsWhatIsLongerThan200Bytes)
{
    const std::string e = "\xc3\xa9"; // two bytes in UTF-8
    // The limit counts raw bytes, and 200 is still allowed. With 198 letters the two-byte
    // character fills bytes 200 and 201, so it is dropped and 199 bytes remain; with 197 it ends
    // at byte 200 and stays. Clipping comes before escaping: in the last row 200 raw bytes become
    // 201 characters.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/" + std::string(199, 'x'), "/" + std::string(199, 'x')},
        {"/" + std::string(200, 'x'), "/" + std::string(199, 'x') + "\u2026 (201 bytes)"},
        // A character across the cut is left out whole.
        {"/" + std::string(198, 'x') + e + "y", "/" + std::string(198, 'x') + "\u2026 (202 bytes)"},
        {"/" + std::string(197, 'x') + e + "y", "/" + std::string(197, 'x') + e + "\u2026 (201 bytes)"},
        // The part shown is escaped as any path is.
        {"/\n" + std::string(300, 'x'), "/\\n" + std::string(198, 'x') + "\u2026 (302 bytes)"},
    };
    for (const auto &[raw, logged] : table)
        EXPECT_EQ(clippedForLog(raw), logged) << raw.size();
}

TEST(ControlServerLog, EscapesControlCharacters)
{
    // Carriage return and line feed become visible text, so a path cannot start a log line of its
    // own. The control character U+0085 is escaped although it takes two bytes, while the accented
    // letter passes unchanged. The backslash is doubled, so an escape can be told from the same
    // characters in the path.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/v1/status?x=1", "/v1/status?x=1"}, {"/a\r\nINFO forged", "/a\\r\\nINFO forged"},
        {"/\x01\x7f", "/\\u{1}\\u{7f}"},      {"/next\xc2\x85line", "/next\\u{85}line"},
        {"/caf\xc3\xa9", "/caf\xc3\xa9"},     {"/back\\slash", "/back\\\\slash"},
    };
    for (const auto &[raw, logged] : table)
        EXPECT_EQ(escapeForLog(raw), logged);
}

// The table lists both ends of a loopback connection, with local and remote address swapped. The
// row wanted has the peer as its local address; the other one names the owner of the server's
// socket.
TEST(PeerOwner, FindsTheRowOfThePeersEnd)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(40000); // 9C40
    sockaddr_in server = peer;
    server.sin_port = htons(6788); // 1A84
    const std::string header
        = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const std::string serverSide
        = "   0: 0100007F:1A84 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n";
    const std::string peerSide
        = "   1: 0100007F:9C40 0100007F:1A84 01 00000000:00000000 00:00000000 00000000  1234        0 2 1 0\n";
    // An IPv4 connection on an IPv6 socket appears in the tcp6 table with the prefix FFFF0000
    // before its IPv4 address, and must still be found.
    const std::string mapped = "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:1A84 01 "
                               "00000000:00000000 00:00000000 00000000  4321        0 3 1 0\n";
    // The IPv6 loopback address with the same ports. Equal ports are not enough for a match.
    const std::string nativeV6 = "   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:1A84 01 "
                                 "00000000:00000000 00:00000000 00000000  4321        0 3 1 0\n";
    struct Case
    {
        const char *name;
        std::string table;
        // Tells the parser which address width to expect, as the two tables differ in it.
        bool ipv6;
        std::optional<uid_t> owner;
    };
    const std::vector<Case> cases = {
        {"the peer's row, not the server's", header + serverSide + peerSide, false, 1234},
        {"only the server's row", header + serverSide, false, std::nullopt},
        {"a garbled row is skipped", header + "   9: garbage\n" + peerSide, false, 1234},
        {"an IPv4-mapped peer in tcp6", header + mapped, true, 4321},
        {"a native IPv6 row never matches", header + nativeV6, true, std::nullopt},
        {"an empty table", "", false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTcpSocketOwner(c.table, c.ipv6, peer, server), c.owner);
    }
}
