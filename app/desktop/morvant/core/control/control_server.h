#pragma once

#include "common/expected.h"
#include "core/control/control_router.h"
#include "common/peer_owner.h"
#include "core/files/line_throttle.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

class HelperLog;

/// Why the control server could not start.
struct ControlServerError
{
    enum class Kind { BindFailed, SocketFailed };
    Kind kind = Kind::SocketFailed;
    std::uint16_t port = 0; // BindFailed only
    int errorNumber = 0;

    static ControlServerError bindFailed(std::uint16_t port, int errorNumber)
    {
        return {Kind::BindFailed, port, errorNumber};
    }
    static ControlServerError socketFailed(int errorNumber) { return {Kind::SocketFailed, 0, errorNumber}; }

    /// "bindFailed(port: 6788, errno: 98)", "socketFailed(errno: 24)".
    [[nodiscard]] std::string text() const;
    bool operator==(const ControlServerError &) const = default;
};

/// The control API on 127.0.0.1: one thread accepts and serves connections one after another, one
/// request and one reply each. Only connections from processes of `allowedUid` are served.
/// `handler` and `log` must outlive the server; its destructor waits for the accept thread.
/// Any web page the user opens can send requests here, so the lines of refused requests are kept
/// short and at most one of each kind is written a second (`now` tells that second).
class ControlServer
{
public:
    using Now = std::function<LineThrottle::Clock::time_point()>;

    ControlServer(std::uint16_t requestedPort, ControlHandler &handler, HelperLog &log,
                  std::shared_ptr<const PeerOwnerSource> owners = std::make_shared<SockDiagOwner>(),
                  uid_t allowedUid = ::getuid(), Now now = LineThrottle::Clock::now);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    /// Binds (retrying a port in use for up to `bindRetrySeconds`), listens and starts the accept
    /// thread; returns the bound port. On failure no socket stays open.
    [[nodiscard]] Expected<std::uint16_t, ControlServerError> start(double bindRetrySeconds);

    /// Closes the listening socket; the accept thread ends within one wait, after finishing the
    /// connection it is serving. A second call does nothing.
    void stop();

    [[nodiscard]] std::uint16_t boundPort() const { return m_boundPort; }

private:
    void acceptLoop(int listenFD);
    void serve(int connection);
    [[nodiscard]] bool peerAllowed(int connection);
    [[nodiscard]] bool isStopping();
    /// Writes a refusal's line, or holds it back when one of its kind went out less than a second ago.
    void logRefusal(const std::string &kind, std::string line);
    void writeHeldRefusals(bool all);

    const std::uint16_t m_requestedPort;
    ControlHandler &m_handler;
    HelperLog &m_log;
    const std::shared_ptr<const PeerOwnerSource> m_owners;
    const uid_t m_allowedUid;
    const Now m_now;

    std::mutex m_lock; // guards m_listenFD and m_stopping
    int m_listenFD = -1;
    bool m_stopping = false;
    std::thread m_thread;
    std::uint16_t m_boundPort = 0;
    // The owners whose refusal was already logged (accept thread only): another user's program that
    // polls this port every second would otherwise add a line per poll.
    std::set<std::optional<uid_t>> m_refusedOwners;
    LineThrottle m_refusalLines; // accept thread only
};
