/*
 * Serves HTTP requests on the IPv4 loopback address from one thread of its own. start binds,
 * listens and launches that thread, which takes one connection at a time, checks the user who owns
 * its other end, reads until there is a reply to give, writes it and closes. m_lock guards
 * m_listenFD and m_stopping, through which stop and the thread are coordinated; the records of
 * refusals are used without it, on that thread alone. stop returns without waiting for the thread,
 * and the destructor joins it.
 */
#include "core/control/control_server.h"

#include "core/files/helper_log.h"
#include "core/json/quoted.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kCutOffBytes = 9221;
constexpr auto kConnectionDeadline = std::chrono::seconds(2);
constexpr int kAcceptWaitMs = 200;

// Splits into whole seconds and the rest, as timeval wants: 1500000 microseconds become 1 s and
// 500000 us.
timeval toTimeval(std::chrono::microseconds left)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    return tv;
}

HTTPResponse badRequest()
{
    return HTTPResponse::json(400, ErrorBody{"bad_request"}.toJson());
}

void writeAll(int connection, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error return instead of a SIGPIPE, which would end
        // the process by default.
        const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

std::string ControlServerError::text() const
{
    if (kind == Kind::BindFailed)
        return "bindFailed(port: " + std::to_string(port) + ", errno: " + std::to_string(errorNumber) + ")";
    return "socketFailed(errno: " + std::to_string(errorNumber) + ")";
}

ControlServer::ControlServer(std::uint16_t requestedPort, ControlHandler &handler, HelperLog &log,
                             std::shared_ptr<const PeerOwnerSource> owners, uid_t allowedUid, Now now)
    : m_requestedPort(requestedPort)
    , m_handler(handler)
    , m_log(log)
    , m_owners(std::move(owners))
    , m_allowedUid(allowedUid)
    , m_now(std::move(now))
{}

// The thread uses this object's members and the handler, so it must have ended before they go
// away. The handler therefore has to outlive the server.
ControlServer::~ControlServer()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

// Gives the bound port, which differs from the requested one when that is 0 and the system picks.
// A successful start may happen once per object, because assigning to a still joinable std::thread
// terminates the process.
Expected<std::uint16_t, ControlServerError> ControlServer::start(double bindRetrySeconds)
{
    using Started = Expected<std::uint16_t, ControlServerError>;
    const auto deadline = SteadyClock::now()
                          + std::chrono::duration_cast<SteadyClock::duration>(
                              std::chrono::duration<double>(bindRetrySeconds));
    int fd = -1;
    while (true) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Started::failure(ControlServerError::socketFailed(errno));
        // Lets the bind succeed while old connections on the port are still in TIME_WAIT, as after
        // a quick restart.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_requestedPort);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        const auto now = SteadyClock::now();
        // Only a port in use is worth waiting for; other errors end the attempt at once. With
        // bindRetrySeconds at 0 there is a single try.
        if (error != EADDRINUSE || now >= deadline)
            return Started::failure(ControlServerError::bindFailed(m_requestedPort, error));
        // With 500 ms left it sleeps 100 ms, with 30 ms left 30 ms, and with 4 ms left 10 ms, so
        // the last try can fall slightly after the deadline.
        const auto pause = std::clamp<SteadyClock::duration>(deadline - now, std::chrono::milliseconds(10),
                                                             std::chrono::milliseconds(100));
        std::this_thread::sleep_for(pause);
    }
    if (::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        return Started::failure(ControlServerError::socketFailed(error));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    // Set before the thread starts, since the thread reads it without the lock for the router's
    // Host check.
    m_boundPort = ntohs(bound.sin_port);

    // The accept thread waits on its own descriptor, so a `stop` that closes `m_listenFD` can
    // never leave it polling a number the process has meanwhile given to another file.
    const int threadFD = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (threadFD < 0) {
        const int error = errno;
        ::close(fd);
        return Started::failure(ControlServerError::socketFailed(error));
    }
    {
        std::lock_guard guard(m_lock);
        m_listenFD = fd;
        m_stopping = false;
    }
    try {
        m_thread = std::thread([this, threadFD] {
            ::pthread_setname_np(::pthread_self(), "morvant.control");
            acceptLoop(threadFD);
            ::close(threadFD);
            // The loop is over and no later round would write the lines still held back, so they
            // go out now whether due or not.
            writeHeldRefusals(true);
        });
    } catch (const std::system_error &error) {
        {
            std::lock_guard guard(m_lock);
            // Cleared so that a later stop, also the one from the destructor, does not close a
            // descriptor number that is no longer ours.
            m_listenFD = -1;
        }
        ::close(threadFD);
        ::close(fd);
        return Started::failure(ControlServerError::socketFailed(error.code().value()));
    }
    m_log.info("control endpoint listening on 127.0.0.1:" + std::to_string(m_boundPort));
    return m_boundPort;
}

void ControlServer::stop()
{
    int fd = -1;
    {
        std::lock_guard guard(m_lock);
        fd = m_listenFD;
        // Set before the shutdown below, so the thread finds the flag when it wakes. Taking the
        // descriptor out under the same lock makes a second stop return early without closing
        // anything twice.
        m_stopping = true;
        m_listenFD = -1;
    }
    if (fd < 0)
        return;
    // Shutting the listener down wakes the accept thread at once; the port is free once that thread
    // has closed its own descriptor too.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    m_log.info("control endpoint closed");
}

bool ControlServer::isStopping()
{
    std::lock_guard guard(m_lock);
    return m_stopping;
}

void ControlServer::acceptLoop(int listenFD)
{
    while (!isStopping()) {
        pollfd waiter{listenFD, POLLIN, 0};
        // The time limit makes the loop come round without any connection too, so held log lines
        // get written and a stop is noticed.
        const int ready = ::poll(&waiter, 1, kAcceptWaitMs);
        // Asked again after the wait, as stop may have run meanwhile; a connection that is then
        // still queued is not served.
        if (isStopping())
            return;
        writeHeldRefusals(false);
        if (ready <= 0)
            continue;
        if (waiter.revents & (POLLERR | POLLNVAL))
            return;
        const int connection = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            serve(connection);
            continue;
        }
        const int error = errno;
        // These concern one call or one connection, not the listener, so the loop goes on without
        // a log line.
        if (error == EINTR || error == ECONNABORTED || error == EAGAIN)
            continue;
        if (isStopping())
            return;
        m_log.error("control endpoint accept failed: errno " + std::to_string(error));
    }
}

bool ControlServer::peerAllowed(int connection)
{
    sockaddr_in peer{};
    sockaddr_in local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (::getpeername(connection, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0
        || ::getsockname(connection, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
        || peer.sin_family != AF_INET) {
        m_log.info("control endpoint: refused a connection whose address could not be read");
        return false;
    }
    // Both ends of the connection are passed for the lookup. An owner that cannot be found is
    // refused just like a wrong one.
    const std::optional<uid_t> owner = m_owners->ownerOf(peer, local);
    if (owner && *owner == m_allowedUid)
        return true;
    // The set holds the optional itself, so "owner not found" is an entry like any user and gets
    // one line in total, not one per connection.
    if (!m_refusedOwners.insert(owner).second)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    m_log.info(std::string("control endpoint: refused a connection from ") + text + ":"
               + std::to_string(ntohs(peer.sin_port)) + " ("
               + (owner ? "user " + std::to_string(*owner) : std::string("owner not found"))
               + "); its later connections are refused without a line");
    return false;
}

void ControlServer::logRefusal(const std::string &kind, std::string line)
{
    // The line is written now only if the filter lets it through for its kind; writeHeldRefusals
    // later writes what the filter reports as due.
    if (auto passed = m_refusalLines.pass(kind, std::move(line), m_now()))
        m_log.info(*passed);
}

void ControlServer::writeHeldRefusals(bool all)
{
    for (const std::string &line : m_refusalLines.due(m_now(), all))
        m_log.info(line);
}

void ControlServer::serve(int connection)
{
    if (!peerAllowed(connection)) {
        ::close(connection);
        return;
    }
    const timeval sendTimeout = toTimeval(std::chrono::seconds(2));
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // One deadline covers the whole request, not each read, so a client sending a byte at a time
    // cannot hold the single thread much beyond two seconds.
    const auto deadline = SteadyClock::now() + kConnectionDeadline;
    std::string buffer;
    char chunk[kReadChunk];
    std::optional<HTTPResponse> reply;
    while (!reply) {
        const auto now = SteadyClock::now();
        if (now >= deadline) {
            ::close(connection);
            return;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        if (left < std::chrono::seconds(1))
            left = std::max(left, std::chrono::microseconds(1000));
        const timeval receiveTimeout = toTimeval(left);
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        // A closed connection, an error and a timeout end alike, without a reply.
        if (n <= 0) {
            ::close(connection);
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        // The parser gets everything received so far on each round. Neither a request nor a reason
        // means that more bytes are needed.
        const HTTPParseResult parsed = HTTPRequestParser::parse(buffer);
        if (const HTTPRequest *request = parsed.request()) {
            reply = ControlRouter{m_boundPort}.respond(*request, m_handler);
            // Successful status queries leave no line, so regular polling does not fill the log.
            if (reply->status != 200) {
                std::string line = "control endpoint: " + clippedForLog(request->method) + " "
                                   + clippedForLog(request->path) + " -> " + std::to_string(reply->status);
                // An accepted command is always worth its line; refusals come in kinds by status.
                if (reply->status == 202)
                    m_log.info(line);
                else
                    logRefusal("status " + std::to_string(reply->status), std::move(line));
            }
        } else if (const std::string *reason = parsed.reason()) {
            logRefusal("bad request " + *reason, "control endpoint: bad request (" + *reason + ")");
            reply = badRequest();
        } else if (buffer.size() >= kCutOffBytes) {
            reply = badRequest();
        }
    }
    writeAll(connection, reply->serialized());
    ::close(connection);
}
