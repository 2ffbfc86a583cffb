/*
 * Holds the filter chips, search text, playlist scope and sort names, and signals changed when one
 * of them really changes. A chip is either a bare axis name or "axis:value", and the axis methods
 * translate between that form and sets of values. load restores chips and sorts from the
 * preferences and opens the way for queueWrite, which chip and query sort changes call after they
 * notify. Search text and scope live in memory only.
 */
#include "state/library/library_filter_store.h"

#include "kit/log/app_log.h"
#include "kit/preferences.h"

#include <algorithm>

namespace {

const QString kLibraryFilterStoreTag = QStringLiteral("library-filter");

// Indexed by the value of LibrarySort, so the order must match the enum: TitleDesc is 2 and gives
// "titleDesc". load uses the same positions to turn a stored name back into the enum.
const char *const kLegacyNames[] = {"defaultOrder", "titleAsc", "titleDesc", "artistAsc", "artistDesc"};

QString axisOf(const QString &chip)
{
    // Only the first colon splits, so "a:b:c" belongs to axis "a"; a chip without a colon is its
    // own axis.
    const qsizetype colon = chip.indexOf(u':');
    return colon < 0 ? chip : chip.left(colon);
}

bool belongsTo(const QString &chip, const QString &axis)
{
    // The colon is part of the prefix so that axis "genre" does not claim a chip such as
    // "genres:x".
    return chip == axis || chip.startsWith(axis + u':');
}

} // namespace

LibraryFilterStore::LibraryFilterStore(Preferences *preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{}

LibraryFilterStore::LibraryFilterStore(const QString &querySortName, QObject *parent)
    : QObject(parent)
    , m_querySortName(querySortName)
{}

QString LibraryFilterStore::legacySortName(LibrarySort sort)
{
    return QString::fromUtf8(kLegacyNames[static_cast<int>(sort)]);
}

void LibraryFilterStore::load()
{
    if (!m_preferences)
        return;
    const std::optional<QStringList> stored = m_preferences->getStringList(kChipsKey);
    // Set even when no chips were stored, so that a first launch can save its later changes.
    m_loaded = true;

    if (const auto legacy = m_preferences->getString(kLegacySortKey)) {
        bool known = false;
        for (int i = 0; i < static_cast<int>(std::size(kLegacyNames)); ++i) {
            if (*legacy == QLatin1StringView(kLegacyNames[i])) {
                known = true;
                if (m_legacySort != static_cast<LibrarySort>(i)) {
                    m_legacySort = static_cast<LibrarySort>(i);
                    emit changed();
                }
            }
        }
        // An unknown name leaves m_legacySort as it was, and the next queueWrite replaces the
        // stored text with that sort's name.
        if (!known)
            AppLog::w(kLibraryFilterStoreTag,
                      QStringLiteral("ignoring unknown stored sort \"%1\" \u2014 falling back to the default order")
                          .arg(*legacy));
    }
    if (const auto sortName = m_preferences->getString(kQuerySortKey); sortName && *sortName != m_querySortName) {
        m_querySortName = *sortName;
        emit changed();
    }
    // A missing list leaves the current chips alone, while a stored empty list goes on to replace
    // them.
    if (!stored)
        return;
    // Stored chips keep their order, minus inert, retired and repeated ones: "explicit",
    // "genre:a--b", "x", "x" leaves just "x". Repeats go without a log line. The cleaned list
    // reaches the preferences with the next queueWrite, not here.
    QStringList inert;
    QStringList retired;
    QStringList kept;
    for (const QString &chip : *stored) {
        if (isNoOp(chip))
            inert.append(chip);
        else if (isRetiredGenreChip(chip))
            retired.append(chip);
        else if (!kept.contains(chip))
            kept.append(chip);
    }
    if (!inert.isEmpty())
        AppLog::w(kLibraryFilterStoreTag, QStringLiteral("dropping persisted filter(s) that cannot filter: ")
                            + inert.join(QStringLiteral(", ")));
    if (!retired.isEmpty())
        AppLog::w(kLibraryFilterStoreTag, QStringLiteral("dropping persisted genre filter(s) from the retired genre list: ")
                            + retired.join(QStringLiteral(", ")));
    m_chips = kept;
    m_restoredFromLastVisit = !m_chips.isEmpty();
    emit changed();
}

void LibraryFilterStore::toggleFilter(const QString &chip)
{
    const bool active = m_chips.contains(chip);
    // Only switching on is refused; an inert chip that is already active can still be switched
    // off.
    if (!active && isNoOp(chip)) {
        AppLog::w(kLibraryFilterStoreTag, QStringLiteral("refusing to switch on inert filter \"%1\"").arg(chip));
        return;
    }
    m_restoredFromLastVisit = false;
    if (active)
        m_chips.removeAll(chip);
    else
        m_chips.append(chip);
    emit changed();
    queueWrite();
}

void LibraryFilterStore::setAxisValues(const QString &axis, const QSet<QString> &values)
{
    // An empty value stands for the bare axis chip, so axis "genre" with values "" and "rock"
    // becomes "genre" and "genre:rock". An empty set removes the axis, which is how clearAxis
    // works.
    QSet<QString> next;
    for (const QString &v : values)
        next.insert(v.isEmpty() ? axis : axis + u':' + v);
    QSet<QString> current;
    for (const QString &chip : m_chips)
        if (belongsTo(chip, axis))
            current.insert(chip);
    // Compared as sets, so a different chip order alone causes neither a signal nor a write.
    if (current == next)
        return;
    m_restoredFromLastVisit = false;
    m_chips.removeIf([&](const QString &chip) { return current.contains(chip); });
    // QSet has no stable order, so the new chips are sorted to give the same list each time. They
    // land after the chips of other axes.
    QStringList added(next.begin(), next.end());
    std::sort(added.begin(), added.end());
    m_chips.append(added);
    emit changed();
    queueWrite();
}

void LibraryFilterStore::clear()
{
    // Lowered even when there are no chips to clear, and in that case without a signal.
    m_restoredFromLastVisit = false;
    if (m_chips.isEmpty())
        return;
    m_chips.clear();
    emit changed();
    queueWrite();
}

QSet<QString> LibraryFilterStore::valuesForAxis(const QString &axis) const
{
    QSet<QString> out;
    for (const QString &chip : m_chips) {
        // Reverses the mapping in setAxisValues: for axis "genre", "genre" gives an empty value
        // and "genre:rock" gives "rock", the extra 1 skipping the colon.
        if (chip == axis)
            out.insert(QString());
        else if (chip.startsWith(axis + u':'))
            out.insert(chip.mid(axis.size() + 1));
    }
    return out;
}

QStringList LibraryFilterStore::activeAxes() const
{
    QStringList axes;
    for (const QString &chip : m_chips)
        if (const QString a = axisOf(chip); !axes.contains(a))
            axes.append(a);
    std::sort(axes.begin(), axes.end());
    return axes;
}

void LibraryFilterStore::setQuerySortName(const QString &name)
{
    if (name == m_querySortName)
        return;
    m_querySortName = name;
    emit changed();
    queueWrite();
}

void LibraryFilterStore::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit changed();
}

void LibraryFilterStore::setScopePlaylist(const std::optional<QString> &name, std::optional<QSet<QString>> clipIds)
{
    // Clip ids have no meaning without a playlist name, so they are dropped before the comparison
    // and cannot outlive the scope.
    if (!name)
        clipIds.reset();
    if (name == m_scopePlaylist && clipIds == m_scopeClipIds)
        return;
    m_scopePlaylist = name;
    m_scopeClipIds = std::move(clipIds);
    emit changed();
}

// Before load has run, changes stay in memory; writing them would replace stored chips and sorts
// that were not read yet.
void LibraryFilterStore::queueWrite()
{
    // Preference writes are synchronous, so writing at once keeps them in the order they were queued.
    if (!m_loaded || !m_preferences)
        return;
    m_preferences->setStringList(kChipsKey, m_chips);
    m_preferences->setString(kLegacySortKey, legacySortName(m_legacySort));
    m_preferences->setString(kQuerySortKey, m_querySortName);
}
