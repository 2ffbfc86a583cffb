/*
 * Reads the host's saved mixes, orders them, and makes and checks mix names. A default name is
 * built from a date part and a playlist part, and the playlist part is used only if the joined
 * name passes the name check. It also words the notice about songs that cannot follow a theme,
 * reading a code from older reason text when none is given. Apart from the lists and dates passed
 * in, no state is involved.
 */
#include "models/mix/saved_mix.h"

#include "generated/product_copy.h"

#include <QDateTime>

#include <algorithm>
#include <array>

namespace {

// An unreadable date counts as absent, so it never rejects the mix; the mix merely sorts with the
// undated ones if it has no other date. The form with milliseconds is tried first, then plain ISO.
std::optional<QDateTime> dateTimeOf(const json::object &map, std::string_view key)
{
    const std::optional<QString> text = jsonQString(map, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(*text, Qt::ISODate);
    return parsed.isValid() ? std::optional(parsed) : std::nullopt;
}

// The last use wins even when the update is later.
std::optional<QDateTime> sortKeyOf(const SavedMix &mix)
{
    return mix.lastUsedAt ? mix.lastUsedAt : mix.updatedAt;
}

constexpr std::array kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMaxSourceLength = 100;

// Qt counts weekdays from 1 for Monday and months from 1, hence the minus 1: Tuesday 15 December
// takes entries 1 and 11 and gives "Tue 15 Dec". `today` must be a valid date, since an invalid
// one yields 0 and `at` throws.
QString datePart(const QDate &today)
{
    return QString::fromLatin1(kWeekdays.at(static_cast<std::size_t>(today.dayOfWeek() - 1))) + QLatin1Char(' ')
           + QString::number(today.day()) + QLatin1Char(' ')
           + QString::fromLatin1(kMonths.at(static_cast<std::size_t>(today.month() - 1)));
}

QString sourcePart(const QStringList &playlists)
{
    QStringList names;
    for (const QString &name : playlists) {
        if (!name.trimmed().isEmpty())
            names.append(name.trimmed());
    }
    if (names.isEmpty())
        return {};
    // The suffix counts the playlists after the first, blank names left out. Its length comes off
    // the limit: three names give " +2", leaving 97 of the 100 characters for the first name.
    const QString suffix = names.size() > 1 ? QStringLiteral(" +") + QString::number(names.size() - 1) : QString();
    QString first = names.first();
    const int room = kMaxSourceLength - static_cast<int>(suffix.size());
    if (first.size() > room) {
        first.truncate(room);
        // A cut can leave a space or dot at the end, and without a suffix isNameableMixName would
        // then refuse the whole name.
        while (!first.isEmpty() && (first.back() == QLatin1Char(' ') || first.back() == QLatin1Char('.')))
            first.chop(1);
    }
    return first + suffix;
}

} // namespace

std::optional<SavedMix> SavedMix::fromJson(const json::value &value)
{
    const json::object *map = value.if_object();
    if (!map)
        return std::nullopt;
    const std::optional<QString> name = jsonQString(*map, "name");
    if (!name || name->isEmpty())
        return std::nullopt;
    SavedMix mix;
    mix.name = *name;
    const std::optional<QString> display = jsonQString(*map, "display_name");
    // The display name falls back to the identity, so it is never empty either.
    mix.displayName = display && !display->isEmpty() ? *display : *name;
    mix.updatedAt = dateTimeOf(*map, "updated_at");
    mix.lastUsedAt = dateTimeOf(*map, "last_used_at");
    mix.theme = jsonQString(*map, "theme").value_or(QString());
    mix.compsegCount = jsonInt(*map, "compseg_count");
    return mix;
}

std::vector<SavedMix> savedMixesNewestFirst(const std::vector<SavedMix> &mixes)
{
    std::vector<SavedMix> dated;
    std::vector<SavedMix> undated;
    for (const SavedMix &mix : mixes)
        (sortKeyOf(mix) ? dated : undated).push_back(mix);
    // Only mixes with a sort key are in `dated`, which is what lets the comparison dereference
    // both keys. A plain sort would not keep the order of equal dates.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const SavedMix &a, const SavedMix &b) { return *sortKeyOf(a) > *sortKeyOf(b); });
    dated.insert(dated.end(), undated.begin(), undated.end());
    return dated;
}

bool isNameableMixName(const QString &name)
{
    if (name.isEmpty() || name != name.trimmed())
        return false;
    if (name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    return true;
}

QString defaultMixName(const QStringList &existingNames, const QStringList &mainPlaylists, const QDate &today)
{
    const QString date = datePart(today);
    const QString source = sourcePart(mainPlaylists);
    QString base = date;
    // A playlist such as "Rock/Pop" fails the check because of the slash, and the date alone is
    // used.
    if (!source.isEmpty() && isNameableMixName(date + QStringLiteral(", ") + source))
        base = date + QStringLiteral(", ") + source;
    if (!existingNames.contains(base))
        return base;
    // The loop ends because the list of taken names is finite. With "Tue 15 Dec" and "Tue 15 Dec
    // 2" taken, the result is "Tue 15 Dec 3".
    for (int n = 2;; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!existingNames.contains(candidate))
            return candidate;
    }
}

std::optional<QString> legacyShortfallCode(const QString &reason)
{
    const QString trimmed = reason.trimmed();
    // The whole sentence has to match, so these literals must stay exactly as older hosts send
    // them.
    if (trimmed == QLatin1String("their analysis arrived without the semantic embeddings theme steering needs"))
        return QStringLiteral("embeddings_missing");
    if (trimmed == QLatin1String("the record of what their analysis was missing could not be read"))
        return QStringLiteral("record_unreadable");
    return std::nullopt;
}

std::optional<QString> steeringShortfallSentence(std::optional<int> count, const std::optional<QString> &reason,
                                                 const std::optional<QString> &code)
{
    if (!count || *count <= 0)
        return std::nullopt;
    const QString trimmedReason = reason.value_or(QString()).trimmed();
    // An empty code counts as none, so the reason text is read instead. A code that is present
    // wins over the reason.
    const bool hasCode = code && !code->isEmpty();
    if (!hasCode && trimmedReason.isEmpty())
        return std::nullopt;
    const std::optional<QString> effective = hasCode ? code : legacyShortfallCode(trimmedReason);
    if (effective == QStringLiteral("record_unreadable"))
        return ProductCopy::themeEditorShortfallUnreadable(*count);
    // Every code but "record_unreadable", and reason text that maps to no code, ends in this
    // general sentence.
    return ProductCopy::themeEditorShortfall(*count);
}
