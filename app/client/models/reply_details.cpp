/*
 * Condenses a refused reply into text lines and picks out its code; the two functions do not call
 * each other, so the caller passes in the code to show.
 */
#include "models/reply_details.h"

#include <QStringList>

QString replyDetailLines(const std::optional<QString> &code, const json::object &reply)
{
    QStringList lines;
    if (code && !code->trimmed().isEmpty())
        lines.append(QStringLiteral("code: ") + code->trimmed());
    if (const auto status = jsonTrimmedText(reply, "status"))
        lines.append(QStringLiteral("status: ") + *status);
    auto message = jsonTrimmedText(reply, "message");
    if (!message)
        message = jsonTrimmedText(reply, "error");
    if (message)
        lines.append(*message);
    if (const auto detail = jsonTrimmedText(reply, "detail"))
        lines.append(*detail);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> refusalCodeOf(const json::object &reply)
{
    return jsonMember(reply, "error") ? jsonQString(reply, "error") : jsonQString(reply, "code");
}
