/*
 * Tells whether TCP ports on the loopback address are taken by trying to connect to them. waitFree
 * runs answers over the whole list, pass after pass, until none answers or the deadline has gone
 * by.
 */
#include "core/engine/port_probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

bool PortProbe::answers(int port)
{
    // Nothing is ever sent, so no SIGPIPE can arise from this socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
        answered = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) > 0) {
            int error = 0;
            socklen_t len = sizeof error;
            // The socket turns ready on a refused connection as well as on an accepted one, so
            // SO_ERROR has to tell them apart.
            answered = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
    }
    ::close(fd);
    return answered;
}

std::vector<int> PortProbe::waitFree(const std::vector<int> &ports, double timeout, double poll)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now()
                          + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    for (;;) {
        std::vector<int> busy;
        for (const int port : ports)
            if (answers(port))
                busy.push_back(port);
        // The deadline is checked after a pass, so a timeout of 0 still probes each port once, and
        // a pass under way is finished even when it overruns.
        if (busy.empty() || Clock::now() >= deadline)
            return busy;
        std::this_thread::sleep_for(std::chrono::duration<double>(poll));
    }
}
