/*
 * Builds the message bar action that starts a diagnostics send; its callback launches a coroutine
 * that hands the deferred build-and-send and the copy function to sendDiagnosticsAndReport().
 */
#include "widgets/diagnostics/send_diagnostics_action.h"

#include "kit/fatal_handler.h"

namespace {

QCoro::Task<> sendAndReport(QPointer<OverlayLayer> messenger, DiagnosticsTools tools, SystemCopy copy)
{
    std::function<QCoro::Task<DiagnosticSendResult>()> send = [tools] { return buildAndSendDiagnostics(tools); };
    QCoro::Task<std::optional<DiagnosticSendResult>> sending =
        sendDiagnosticsAndReport(messenger, std::move(send), std::move(copy));
    co_await std::move(sending);
}

} // namespace

MessageBarAction sendDiagnosticsSnackBarAction(QPointer<OverlayLayer> messenger, const DiagnosticsScreenContext &context)
{
    MessageBarAction action;
    action.label = QStringLiteral("Send diagnostics");
    action.key = QStringLiteral("send-diagnostics-action");
    // Captured by value, because the context may be the default argument's temporary, gone long
    // before the click.
    action.run = [messenger, tools = context.tools, copy = context.copy] {
        fireAndForget(sendAndReport(messenger, tools, copy), QStringLiteral("send diagnostics"));
    };
    return action;
}
