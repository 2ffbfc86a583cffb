/*
 * Passes the link's log records, telemetry lines and join messages to the application's logging
 * tools, and turns errors and frames into text for them.
 */
#include "services/engine_link/link_log.h"

#include "kit/fatal_handler.h"
#include "kit/log/action_telemetry.h"
#include "kit/log/app_log.h"
#include "kit/log/dev_console.h"

namespace engine_link {

void linkLog(LogLevel level, const char *tag, const QString &message, json::value detail)
{
    // Indexed by the numeric value of LogLevel, so both must keep the same order: Warn is 2 and
    // picks the third entry.
    static constexpr AppLogLevel kLevels[] = {AppLogLevel::Debug, AppLogLevel::Info, AppLogLevel::Warn,
                                              AppLogLevel::Error};
    AppLog::log(kLevels[static_cast<int>(level)], QLatin1String(tag), message,
                detail.is_null() ? AppLogDetail() : AppLogDetail(detail));
}

void logActionSend(std::string_view action, bool sent, const Clock &clock)
{
    logActionTelemetry(QStringLiteral("send action=") + q(action) + QStringLiteral(" sent=")
                           + (sent ? QStringLiteral("true") : QStringLiteral("false")),
                       clock);
}

void joinLine(const QString &text, bool error)
{
    DevConsole::print(QStringLiteral("[join] ") + text);
    linkLog(error ? LogLevel::Error : LogLevel::Info, "join", text);
}

std::string errorText(const std::exception_ptr &error)
{
    return FatalHandler::describe(error).toStdString();
}

std::string actionOf(const json::object &frame)
{
    // A missing action becomes an empty string, and the result is a copy that can outlive the
    // frame.
    return std::string(jsonString(frame, "action").value_or(""));
}

} // namespace engine_link
