// GET /v1/status against a real control server, one connection per request as the client makes
// them. The target is a median of at most 1 ms; read the p50 row of a run.
#include "core/control/control_server.h"
#include "core/control/published_control.h"
#include "core/files/helper_log.h"
#include "core/state/status_document.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

bool getStatus(std::uint16_t port, std::string &reply)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    reply.clear();
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    const std::string request = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                + "\r\nX-Tavolune-Helper: 1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply.starts_with("HTTP/1.1 200");
}

void BM_StatusOverTheControlServer(benchmark::State &state)
{
    HelperLog log("/dev/null", false);
    HelperState helperState;
    helperState.phase = Phase::Running;
    PublishedControl handler(
        [](std::function<void()>) {}, [](const ControlCommand &) {},
        ControlSnapshot{StatusDocument::make(helperState, "2.4.1 (311)", "2.4.1", true), helperState});
    ControlServer server(0, handler, log);
    const auto bound = server.start(10);
    if (!bound) {
        state.SkipWithError("the control server did not bind");
        return;
    }
    std::vector<double> micros;
    std::string reply;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!getStatus(bound.value(), reply)) {
            state.SkipWithError("no 200 reply");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    server.stop();
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}
BENCHMARK(BM_StatusOverTheControlServer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
