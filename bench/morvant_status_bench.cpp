// GET /v1/status against a real control server, one connection per request as the client makes
// them. The target is a median of at most 1 ms; read the p50 row of a run.
#include "core/control/control_server.h"
#include "core/control/published_control.h"
#include "core/files/helper_log.h"
#include "core/state/status_document.h"
#include "morvant/loopback_request.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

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
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (loopbackRequest(bound.value(), "GET", "/v1/status").status != 200) {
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
