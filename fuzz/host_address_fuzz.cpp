#include "state/engine_event_log_persistence.h"
#include "services/host/host_address.h"
#include "kit/log/dev_console.h"

#include <cstdint>

// Typed addresses and event-log lines come from outside: whatever the bytes, the parsers answer
// with a value or a refusal, and an accepted address reads back the same from its normal form.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = (DevConsole::setSink([](const QString &) {}), true);
    (void)quiet;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const HostAddressResult result = parseHostAddress(text);
    if (result.address) {
        const HostAddressResult again = parseHostAddress(result.address->normalized());
        if (!again.address || !(*again.address == *result.address))
            __builtin_trap();
    } else if (result.error.isEmpty()) {
        __builtin_trap();
    }
    (void)addressIsLoopbackHost(text);
    (void)engineIsOnAnotherMachine(text);
    (void)isDialableOnThisDevice(text, true);
    (void)EngineEventLogPersistence::tryParseLine(text, 0);
    return 0;
}
