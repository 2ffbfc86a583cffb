/*
 * Turns the exit status, results and line errors of a finished driver run into one outcome, and
 * renders it for the log. The checks run in order: a signal, then a malformed line, then the
 * number of results, and only then whether the exit code agrees with the result. A disagreement
 * becomes a protocol error.
 */
#include "core/driver/driver_outcome.h"

#include "core/json/quoted.h"

DriverOutcome DriverOutcome::resolve(const ExitStatus &exit, const std::vector<DriverResult> &results,
                                     const std::vector<DriverLineError> &lineErrors)
{
    // Comes first because the code is a signal number here: signal 9 must not be read as exit code
    // 9.
    if (exit.kind == ExitStatus::Kind::Signaled)
        return protocolError("driver ended on signal " + std::to_string(exit.code));
    if (!lineErrors.empty())
        return protocolError("driver printed a line that isn't a driver event: " + lineErrors.front().text());
    const std::string code = std::to_string(exit.code);
    if (results.empty())
        return protocolError("driver exited " + code + " with no result");
    if (results.size() > 1)
        return protocolError("driver printed " + std::to_string(results.size()) + " results");
    const DriverResult &r = results.front();
    switch (exit.code) {
    case 0:
        return r.ok ? succeeded(r) : protocolError("driver exited 0 with ok: false");
    case 1:
        return r.ok ? protocolError("driver exited 1 with ok: true") : failed(r);
    case 2:
        if (r.ok)
            return protocolError("driver exited 2 with ok: true");
        // An unset failure class never equals the string, so it too ends in the protocol error
        // below, shown as nil.
        if (r.failureClass == "bad_arguments")
            return failed(r);
        return protocolError("driver exited 2 with failure_class " + r.failureClass.value_or("nil"));
    default:
        return protocolError("driver exited " + code);
    }
}

std::string DriverOutcome::text() const
{
    const auto describe = [](const DriverResult &r) {
        std::string out = "mode: " + quotedText(r.mode) + ", ok: " + (r.ok ? "true" : "false");
        if (r.failureClass)
            out += ", failure_class: " + quotedText(*r.failureClass);
        if (r.message)
            out += ", message: " + quotedText(*r.message);
        return out;
    };
    switch (kind) {
    case Kind::Succeeded:
        return "succeeded(" + describe(result) + ")";
    case Kind::Failed:
        return "failed(" + describe(result) + ")";
    case Kind::ProtocolError:
        return "protocolError(" + quotedText(reason) + ")";
    }
    return {};
}
