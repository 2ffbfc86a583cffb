/*
 * Builds failure values and renders them as a wire code, a user message and a log line. The kind
 * decides which other field counts: the factories set the two together, and the methods switch on
 * kind to read that same field back. An uninstall failure wraps another failure, and the methods
 * that describe it pass the question on to the wrapped one.
 */
#include "core/state/helper_failure.h"

HelperFailure HelperFailure::setup(DriverResult r)
{
    HelperFailure f;
    f.kind = Kind::Setup;
    f.result = std::move(r);
    return f;
}

namespace {

HelperFailure withText(HelperFailure::Kind kind, std::string text)
{
    HelperFailure f;
    f.kind = kind;
    f.text = std::move(text);
    return f;
}

} // namespace

HelperFailure HelperFailure::driverProtocol(std::string why)
{
    return withText(Kind::DriverProtocol, std::move(why));
}
HelperFailure HelperFailure::driverMissing(std::string why)
{
    return withText(Kind::DriverMissing, std::move(why));
}
HelperFailure HelperFailure::launchSpecInvalid(std::string why)
{
    return withText(Kind::LaunchSpecInvalid, std::move(why));
}
HelperFailure HelperFailure::spawnFailed(std::string why)
{
    return withText(Kind::SpawnFailed, std::move(why));
}

HelperFailure HelperFailure::engineGaveUp(ExitStatus lastExit)
{
    HelperFailure f;
    f.kind = Kind::EngineGaveUp;
    f.last = lastExit;
    return f;
}

HelperFailure HelperFailure::engineAlreadyRunning(std::optional<std::int32_t> holder)
{
    HelperFailure f;
    f.kind = Kind::EngineAlreadyRunning;
    f.holderPid = holder;
    return f;
}

HelperFailure HelperFailure::portBusy(std::vector<int> busyPorts)
{
    HelperFailure f;
    f.kind = Kind::PortBusy;
    f.ports = std::move(busyPorts);
    return f;
}

HelperFailure HelperFailure::duringUninstall(HelperFailure failure)
{
    HelperFailure f;
    f.kind = Kind::DuringUninstall;
    // Held by pointer because a struct can't contain itself by value; copies of the outer failure
    // share this one unchanged object.
    f.inner = std::make_shared<const HelperFailure>(std::move(failure));
    return f;
}

std::string HelperFailure::failureClass() const
{
    switch (kind) {
    case Kind::Setup:
        // The driver names its own class of failure; "failed" covers a result without one.
        return result.failureClass.value_or("failed");
    case Kind::DriverProtocol:
        return "driver_protocol";
    case Kind::DriverMissing:
        return "driver_missing";
    case Kind::LaunchSpecInvalid:
        return "launch_spec_invalid";
    case Kind::EngineGaveUp:
        return "engine_gave_up";
    case Kind::EngineAlreadyRunning:
        return "engine_already_running";
    case Kind::PortBusy:
        return "port_busy";
    case Kind::SpawnFailed:
        return "spawn_failed";
    case Kind::DuringUninstall:
        // The wrapped failure's class is reported as it is, so this code alone doesn't show that
        // an uninstall was running.
        return inner ? inner->failureClass() : "failed";
    }
    // Every enumerator returns above, so this serves just a kind outside the enum.
    return "failed";
}

std::optional<std::string> HelperFailure::message() const
{
    if (kind == Kind::Setup)
        return result.message;
    if (kind == Kind::DuringUninstall && inner)
        return inner->message();
    return std::nullopt;
}

std::string HelperFailure::logDetail() const
{
    switch (kind) {
    case Kind::Setup:
        // Prefers the technical detail to the user message; with neither, the line ends after the
        // colon.
        return failureClass() + ": " + result.detail.value_or(result.message.value_or(std::string()));
    case Kind::DriverProtocol:
    case Kind::DriverMissing:
    case Kind::LaunchSpecInvalid:
    case Kind::SpawnFailed:
        return failureClass() + ": " + text;
    case Kind::EngineGaveUp:
        return "engine_gave_up: last " + last.text();
    case Kind::EngineAlreadyRunning:
        return "engine_already_running: holder " + (holderPid ? std::to_string(*holderPid) : std::string("unknown"));
    case Kind::PortBusy: {
        // Ports 8080 and 9090 give "port_busy: [8080, 9090]".
        std::string list;
        for (std::size_t i = 0; i < ports.size(); ++i)
            list += (i ? ", " : "") + std::to_string(ports[i]);
        return "port_busy: [" + list + "]";
    }
    case Kind::DuringUninstall:
        // The prefix marks what failureClass leaves out, as in "uninstall: engine_gave_up: last
        // signal 9".
        return "uninstall: " + (inner ? inner->logDetail() : std::string());
    }
    return failureClass();
}

bool HelperFailure::isSetupClass() const
{
    // An uninstall failure is not of this class even when it wraps a setup failure, so HelperState
    // offers it the uninstall retry instead of the setup retry.
    return kind == Kind::Setup || kind == Kind::DriverProtocol || kind == Kind::DriverMissing;
}

bool HelperFailure::operator==(const HelperFailure &other) const
{
    if (kind != other.kind)
        return false;
    // Compares just the field that belongs to the kind; leftovers in other fields don't count.
    switch (kind) {
    case Kind::Setup:
        return result == other.result;
    case Kind::DriverProtocol:
    case Kind::DriverMissing:
    case Kind::LaunchSpecInvalid:
    case Kind::SpawnFailed:
        return text == other.text;
    case Kind::EngineGaveUp:
        return last == other.last;
    case Kind::EngineAlreadyRunning:
        return holderPid == other.holderPid;
    case Kind::PortBusy:
        return ports == other.ports;
    case Kind::DuringUninstall:
        // Two wrapped failures compare by content; if a pointer is null, they are equal only when
        // both are.
        return inner && other.inner ? *inner == *other.inner : inner == other.inner;
    }
    return false;
}
