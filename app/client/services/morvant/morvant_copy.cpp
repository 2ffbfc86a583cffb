/*
 * Puts the supervisor's state into words: a multi-line report for support and one short sentence
 * for the user. The report reads what the monitor currently holds, adding a line for each fact
 * that is present, and leaves the joining to a shared helper. The status and the three kinds of
 * failure are looked at separately, so one report can show several of them.
 */
#include "services/morvant/morvant_copy.h"

#include "services/engine_link/failure_copy.h"
#include "services/morvant/morvant_monitor.h"

QString helperDiagnostics(const MorvantMonitor &monitor, const std::optional<MorvantException> &commandError)
{
    QList<std::optional<QString>> lines{QStringLiteral("Tavolune morvant")};
    // Without a status the report still has its title, any failures and the log folder.
    if (const auto &status = monitor.status()) {
        lines.append(QStringLiteral("Phase: ") + morvantPhaseWire(status->phase));
        if (status->failureClass)
            lines.append(QStringLiteral("Failure class: ") + *status->failureClass);
        if (status->message)
            lines.append(QStringLiteral("Setup said: ") + *status->message);
        // Both numbers are needed for this line, and the label is optional: step 2 of 5 with label
        // "fetch" gives "Step: 2 of 5 (fetch)".
        if (status->step && status->steps)
            lines.append(
                QStringLiteral("Step: %1 of %2").arg(*status->step).arg(*status->steps)
                + (status->labelKey ? QStringLiteral(" (") + *status->labelKey + QLatin1Char(')') : QString()));
        // Missing versions are spelled out, as in "Engine: not set up, app unknown", so the line
        // keeps its shape.
        lines.append(QStringLiteral("Engine: ") + status->engineVersion.value_or(QStringLiteral("not set up"))
                     + QStringLiteral(", app ") + status->appVersion.value_or(QStringLiteral("unknown"))
                     + QStringLiteral(", helper ") + status->helperVersion);
        for (const MorvantNotice &notice : status->notices)
            lines.append(QStringLiteral("Notice ") + notice.code + QStringLiteral(": ") + notice.message);
    }
    if (const auto &failure = monitor.lastError())
        lines.append(QStringLiteral("Helper not reachable: ") + failure->message);
    if (commandError)
        lines.append(QStringLiteral("Last request: ") + commandError->message);
    if (const auto &launch = monitor.launchError())
        lines.append(QStringLiteral("Opening the helper at launch failed: ") + *launch);
    // Where the supervisor writes its logs on this platform.
    lines.append(QStringLiteral("Logs: ~/.local/share/Tavolune/Logs"));
    return joinDetails(lines);
}

QString helperCommandFailureText(MorvantErrorKind kind)
{
    // The kinds are listed without a default, so a compiler can warn when a new one is added.
    // Those that break out share the sentence below.
    switch (kind) {
    case MorvantErrorKind::Timeout:
        return QStringLiteral("The engine controls didn't answer in time. Try again in a moment.");
    case MorvantErrorKind::NotAccepted:
        return QStringLiteral("Tavolune can't do that right now. Try again in a moment.");
    case MorvantErrorKind::Unreachable:
    case MorvantErrorKind::Rejected:
    case MorvantErrorKind::BadReply:
    case MorvantErrorKind::LaunchFailed:
        break;
    }
    return QStringLiteral("Couldn't reach the engine controls. Quit Tavolune and open it again.");
}
