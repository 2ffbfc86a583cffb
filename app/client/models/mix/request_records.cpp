/*
 * Reads fulfilled requests and chooses the badge for a request's status. The badge depends on the
 * blocked flag first and the primary reason second: each case has its own table from reason word
 * to text. Reasons after the first never affect the badge.
 */
#include "models/mix/request_records.h"

#include "generated/product_copy.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace {

// "out_of_rotation" stands in both tables on purpose of the lookup: blocked it reads "Playlist not
// in use", otherwise "Might still play".
constexpr std::array<std::pair<const char *, const char *>, 5> kBlocked = {{
    {"out_of_rotation", "Playlist not in use"},
    {"off_theme", "Doesn't fit the theme"},
    {"hidden", "Hidden from mixes"},
    {"not_loadable", "Can't play"},
    {"content_filter", "Blocked by content filter"},
}};

constexpr std::array<std::pair<const char *, const char *>, 5> kUnblocked = {{
    {"content_unchecked", "Content unchecked"},
    {"still_preparing", "Plays without mashups"},
    {"already_played_main", "Will replay"},
    {"out_of_rotation", "Might still play"},
    {"tempo_out_of_reach", "Needs a closer tempo"},
}};

template<class Table>
std::optional<QString> textFor(const Table &table, const std::optional<QString> &reason)
{
    if (!reason)
        return std::nullopt;
    for (const auto &[wire, text] : table) {
        if (*reason == QLatin1String(wire))
            return QString::fromUtf8(text);
    }
    return std::nullopt;
}

} // namespace

std::optional<FulfilledRequest> FulfilledRequest::fromJson(const json::object &entry)
{
    const auto clipId = jsonQString(entry, "clip_id");
    // This comes before the title check, so an entry without a clip id is skipped and cannot
    // throw, even with a malformed title.
    if (!clipId)
        return std::nullopt;
    FulfilledRequest request;
    request.clipId = *clipId;
    if (const json::value *title = jsonMember(entry, "title"); title && !title->is_null()) {
        if (!title->is_string())
            throw std::runtime_error(std::string("fulfilled.title is not text (got ") + jsonTypeName(*title) + ")");
        // A title of blanks only is left absent, the same as a null one.
        const QString trimmed = toQString(title->get_string()).trimmed();
        if (!trimmed.isEmpty())
            request.title = trimmed;
    }
    request.fulfilledAt = jsonNumber(entry, "fulfilled_at");
    return request;
}

std::optional<RequestBadgeCopy> requestBadgeCopy(const RequestStatus &status)
{
    const std::optional<QString> reason = status.primaryReason();
    // A blocked status gets a badge in every case: with no reason, or one missing from the table,
    // it falls back to "May not play".
    if (status.isBlocked())
        return RequestBadgeCopy{textFor(kBlocked, reason).value_or(QStringLiteral("May not play")), true};
    if (const auto text = textFor(kUnblocked, reason))
        return RequestBadgeCopy{*text, false};
    if (reason == QStringLiteral("playing")) {
        // Progress needs both counts and a total above 0; otherwise the plain text is used. The
        // total is passed first: 3 used of 8 passes "8", then "3".
        if (status.segmentsUsed && status.segmentsTotal && *status.segmentsTotal > 0)
            return RequestBadgeCopy{ProductCopy::requestStatusPlayingWithProgress(
                                        QString::number(*status.segmentsTotal), QString::number(*status.segmentsUsed)),
                                    false};
        return RequestBadgeCopy{QStringLiteral("Playing now"), false};
    }
    return std::nullopt;
}
