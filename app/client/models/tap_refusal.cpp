/*
 * Turns a host reply into three optional texts and formats the code and reason for printing;
 * `message` is kept but not printed.
 */
#include "models/tap_refusal.h"

#include "kit/json.h"

namespace {

std::optional<QString> nonEmptyText(const json::object &reply, std::string_view key)
{
    auto text = jsonQString(reply, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

TapRefusal TapRefusal::fromReply(const json::object &reply)
{
    return TapRefusal{nonEmptyText(reply, "code"), nonEmptyText(reply, "lane_bed_reason"),
                      nonEmptyText(reply, "message")};
}

QString TapRefusal::toString() const
{
    // An absent code prints as null, so a refusal without fields reads "TapRefusal(code=null)".
    QString text = QStringLiteral("TapRefusal(code=") + code.value_or(QStringLiteral("null"));
    if (laneBedReason)
        text += QStringLiteral(", lane_bed_reason=") + *laneBedReason;
    return text + QLatin1Char(')');
}
