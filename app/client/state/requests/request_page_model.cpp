/*
 * Turns the request store's four lists into what the request page shows: searched lists, lettered
 * sections, a column count, and the badge, no-match and notice texts. RequestPanelLists keeps a
 * copy of each list beside a ClipSearchIndex in which text i belongs to song i, and update()
 * changes both over the same stretch to keep them aligned. A search runs from filtered() to
 * matches(), which answers with row numbers, and back to the songs at those rows. The free
 * functions keep no state between calls.
 */
#include "state/requests/request_page_model.h"

#include "generated/product_copy.h"
#include "models/mix/request_records.h"
#include "state/requests/request_store.h"

#include <algorithm>

namespace {

// Between the fields of a haystack: a search field never holds it, so no match spans two fields.
constexpr QChar kFieldBreak = QChar(0x1F);

QString haystackOf(const ClipItem &item)
{
    // The 2 counts the breaks around the version; each artist brings one break of its own. A title
    // of 5, no version, an id of 8 and one artist of 4 reserve 5 + 0 + 8 + 2 + 5 = 20, so the
    // appends below need no second allocation.
    qsizetype size = item.title().size() + item.version().size() + item.clipId().size() + 2;
    for (const QString &artist : item.artists())
        size += artist.size() + 1;
    QString text;
    text.reserve(size);
    text += item.title();
    text += kFieldBreak;
    text += item.version();
    text += kFieldBreak;
    text += item.clipId();
    for (const QString &artist : item.artists()) {
        text += kFieldBreak;
        text += artist;
    }
    // The move picks the toLower() overload for temporaries, which can work in the buffer already
    // at hand.
    return std::move(text).toLower();
}

} // namespace

ClipSearchIndex::ClipSearchIndex(const std::vector<ClipItem> &items)
{
    m_haystacks.reserve(items.size());
    for (const ClipItem &item : items)
        m_haystacks.push_back(haystackOf(item));
}

std::vector<int> ClipSearchIndex::matches(const QString &query) const
{
    // Lower-cased the same way as the haystacks, so the plain case-sensitive contains() below
    // ignores case.
    const QString needle = query.trimmed().toLower();
    std::vector<int> rows;
    rows.reserve(m_haystacks.size());
    for (int i = 0; i < static_cast<int>(m_haystacks.size()); ++i) {
        if (needle.isEmpty() || m_haystacks[i].contains(needle))
            rows.push_back(i);
    }
    return rows;
}

void ClipSearchIndex::replace(const VectorSplice &splice, const std::vector<ClipItem> &items)
{
    // `items` must already be the changed list, while m_haystacks still matches the old one. With
    // at 2, removed 1 and inserted 3, haystack 2 is erased and the texts of items[2] to items[4]
    // go in before the former haystack 3.
    const auto at = m_haystacks.begin() + static_cast<std::ptrdiff_t>(splice.at);
    const auto next = m_haystacks.erase(at, at + static_cast<std::ptrdiff_t>(splice.removed));
    std::vector<QString> added;
    added.reserve(splice.inserted);
    for (std::size_t i = splice.at; i < splice.at + splice.inserted; ++i)
        added.push_back(haystackOf(items[i]));
    m_haystacks.insert(next, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

bool clipMatchesQuery(const ClipItem &item, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    // A blank query returns before any haystack is built. Otherwise the text is made anew on each
    // call, so the index suits a whole list better.
    return needle.isEmpty() || haystackOf(item).contains(needle);
}

RequestPanelLists::RequestPanelLists(std::vector<ClipItem> mainRequests, std::vector<ClipItem> mainSongs,
                                     std::vector<ClipItem> vocalRequests, std::vector<ClipItem> vocals)
    : m_lists{std::move(mainRequests), std::move(mainSongs), std::move(vocalRequests), std::move(vocals)}
{
    // Built from m_lists, not from the parameters, which have been moved from by now.
    for (int i = 0; i < kRequestPanelCount; ++i)
        m_indices[i] = ClipSearchIndex(m_lists[i]);
}

RequestPanelLists RequestPanelLists::fromStore(const RequestStore &store)
{
    // The order must be that of RequestPanelId, requests before songs in both lanes. All four have
    // the same type, so a swap would compile and fill the wrong panels.
    return {store.mainRequests(), store.mainSongs(), store.vocalRequests(), store.vocalSongs()};
}

bool RequestPanelLists::holds(RequestPanelId panel, const QString &clipId) const
{
    const auto &items = list(panel);
    return std::any_of(items.begin(), items.end(), [&](const ClipItem &item) { return item.clipId() == clipId; });
}

RequestPanelLists::Changed RequestPanelLists::update(
    const std::array<const std::vector<ClipItem> *, kRequestPanelCount> &lists)
{
    Changed changed{};
    for (int i = 0; i < kRequestPanelCount; ++i) {
        // replace() reads the inserted songs out of m_lists[i], so it has to run after the list
        // itself was spliced. A list without a splice keeps its index and reports false.
        if (const auto splice = spliceChanged(m_lists[i], *lists[i])) {
            m_indices[i].replace(*splice, m_lists[i]);
            changed[i] = true;
        }
    }
    return changed;
}

RequestPanelLists::Changed RequestPanelLists::updateFromStore(const RequestStore &store)
{
    return update({&store.mainRequests(), &store.mainSongs(), &store.vocalRequests(), &store.vocalSongs()});
}

std::vector<ClipItem> RequestPanelLists::filtered(RequestPanelId panel, const QString &query) const
{
    const int i = static_cast<int>(panel);
    // A blank query copies the list directly and skips the detour over row numbers.
    if (query.trimmed().isEmpty())
        return m_lists[i];
    std::vector<ClipItem> out;
    const std::vector<int> rows = m_indices[i].matches(query);
    out.reserve(rows.size());
    // The rows are used unchecked, which holds only while list and index have the same length and
    // order.
    for (int row : rows)
        out.push_back(m_lists[i][row]);
    return out;
}

std::array<std::vector<ClipItem>, kRequestPanelCount> RequestPanelLists::filtered(const QString &query) const
{
    std::array<std::vector<ClipItem>, kRequestPanelCount> out;
    for (int i = 0; i < kRequestPanelCount; ++i)
        out[i] = filtered(static_cast<RequestPanelId>(i), query);
    return out;
}

std::optional<QString> requestNoMatchesLine(const QString &query,
                                            const std::array<std::vector<ClipItem>, kRequestPanelCount> &filtered)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    for (const auto &list : filtered)
        if (!list.empty())
            return std::nullopt;
    return ProductCopy::requestNoMatches(trimmed);
}

int requestPanelColumnsFor(double availableWidth)
{
    // Tested from the widest down: 592 gives 4, 591 gives 2 and 295 gives 1. Three columns never
    // occur.
    if (availableWidth >= 592)
        return 4;
    if (availableWidth >= 296)
        return 2;
    return 1;
}

std::vector<ClipSection> clipSections(const std::vector<ClipItem> &items)
{
    // One bucket per rank, filled in a single pass, so the songs need not arrive sorted by
    // section. Ranks 3, 1, 3 give rank 1 with row 1, then rank 3 with rows 0 and 2. A rank must
    // lie below kSectionRanks, as it indexes the array unchecked.
    std::array<std::vector<int>, ClipItem::kSectionRanks> byRank;
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
        byRank[static_cast<std::size_t>(items[i].sectionRank())].push_back(i);
    std::vector<ClipSection> sections;
    for (int rank = 0; rank < ClipItem::kSectionRanks; ++rank) {
        if (!byRank[rank].empty())
            sections.push_back({ClipItem::sectionLetterOfRank(rank), std::move(byRank[rank])});
    }
    return sections;
}

std::optional<RequestBadgeLine> requestBadgeLine(const RequestStatus &status, bool guest)
{
    const std::optional<RequestBadgeCopy> badge = requestBadgeCopy(status);
    std::optional<QString> fit;
    if (!guest) {
        // An absent value counts as no difference, and so does a tempo gap of 0 or less.
        const bool tempo = status.tempoGap && *status.tempoGap > 0;
        const bool key = status.keySteps && *status.keySteps >= 1;
        if (tempo && key)
            fit = QStringLiteral("Tempo and key differ");
        else if (tempo)
            fit = QStringLiteral("Tempo differs");
        else if (key)
            fit = QStringLiteral("Key differs");
    }
    if (!badge && !fit)
        return std::nullopt;
    QStringList parts;
    if (badge)
        parts << badge->text;
    if (fit)
        parts << *fit;
    // Only the badge can make the line warn; a fit note on its own never does.
    return RequestBadgeLine{parts.join(QStringLiteral(" · ")), badge && badge->warning};
}

QString AcsNotice::key() const
{
    // Depends on the kind of notice alone, so guest wording or another pool size leaves the key
    // the same.
    return exhausted ? QStringLiteral("acs-playlist-exhausted-notice") : QStringLiteral("acs-selection-unwindowed-notice");
}

std::optional<AcsNotice> acsNoticeFor(const AcsWindowReport &report, bool guest)
{
    AcsNotice notice;
    // Asked first, so an exhausted window wins when the report also has an unwindowed one.
    if (const auto window = report.exhausted()) {
        notice.exhausted = true;
        // Without a pool size of at least 1 the headline names no number.
        notice.headline = !window->poolSize || *window->poolSize < 1
                              ? QStringLiteral("All Main songs have played.")
                              : ProductCopy::requestAcsExhaustedWithCount(static_cast<int>(*window->poolSize));
    } else if (report.unwindowed()) {
        notice.headline = QStringLiteral("The mix is choosing from all your Main songs.");
    } else {
        return std::nullopt;
    }
    // A guest reads the same detail for both kinds, without the advice about adding songs or
    // changing the playlist.
    if (guest)
        notice.detail = QStringLiteral("Songs that already played can come back.");
    else if (notice.exhausted)
        notice.detail = QStringLiteral("The mix is repeating songs. Add more Main songs or choose a bigger playlist.");
    else
        notice.detail =
            QStringLiteral("Songs that already played can come back. Add more Main songs or choose a bigger playlist.");
    return notice;
}
