#pragma once

#include "kit/vector_splice.h"
#include "models/acs_window_state.h"
#include "models/library/clip_item.h"
#include "models/mix/request_status.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

class RequestStore;

/// The lower-cased text a search looks through for each song of a list, made once per list so a
/// keystroke only compares.
class ClipSearchIndex
{
public:
    ClipSearchIndex() = default;
    explicit ClipSearchIndex(const std::vector<ClipItem> &items);
    /// Indices of the songs whose title, version, clip id or one artist name contains the query
    /// (case-insensitive), in list order. A blank query passes every song.
    [[nodiscard]] std::vector<int> matches(const QString &query) const;
    /// Follows a change of its list: the `removed` songs from `at` on became `items[at, at + inserted)`.
    void replace(const VectorSplice &splice, const std::vector<ClipItem> &items);

private:
    std::vector<QString> m_haystacks;
};

/// Whether one song passes the search: its lower-cased title, version, clip id or any one of its
/// artist names contains the lower-cased, trimmed query. A blank query passes.
[[nodiscard]] bool clipMatchesQuery(const ClipItem &item, const QString &query);

/// The four lists of the request page, in panel order: main requests, main songs, vocal requests,
/// vocals.
enum class RequestPanelId { MainRequests, MainSongs, VocalRequests, Vocals };
inline constexpr int kRequestPanelCount = 4;

/// The store's four lists with their search indices; a store change updates only what changed.
class RequestPanelLists
{
public:
    RequestPanelLists() = default;
    RequestPanelLists(std::vector<ClipItem> mainRequests, std::vector<ClipItem> mainSongs,
                      std::vector<ClipItem> vocalRequests, std::vector<ClipItem> vocals);
    [[nodiscard]] static RequestPanelLists fromStore(const RequestStore &store);
    using Changed = std::array<bool, kRequestPanelCount>;
    /// Takes new lists, copying and indexing only the stretch of each that changed; says which changed.
    Changed update(const std::array<const std::vector<ClipItem> *, kRequestPanelCount> &lists);
    Changed updateFromStore(const RequestStore &store);

    [[nodiscard]] const std::vector<ClipItem> &list(RequestPanelId panel) const
    {
        return m_lists[static_cast<int>(panel)];
    }
    /// True when a song with `clipId` is in the unfiltered list.
    [[nodiscard]] bool holds(RequestPanelId panel, const QString &clipId) const;
    /// The four lists filtered by `query`, order kept.
    [[nodiscard]] std::array<std::vector<ClipItem>, kRequestPanelCount> filtered(const QString &query) const;
    [[nodiscard]] std::vector<ClipItem> filtered(RequestPanelId panel, const QString &query) const;

private:
    std::array<std::vector<ClipItem>, kRequestPanelCount> m_lists;
    std::array<ClipSearchIndex, kRequestPanelCount> m_indices;
};

/// The no-match line: only for a non-blank query that leaves all four lists empty.
[[nodiscard]] std::optional<QString> requestNoMatchesLine(
    const QString &query, const std::array<std::vector<ClipItem>, kRequestPanelCount> &filtered);

/// 4 columns from a width of 592, 2 from 296, else 1.
[[nodiscard]] int requestPanelColumnsFor(double availableWidth);

/// One lettered section of a long song list: the letter and the songs' indices in list order.
struct ClipSection
{
    QString letter;
    std::vector<int> rows;
    bool operator==(const ClipSection &) const = default;
};
/// From this many songs on a list is shown in lettered sections.
inline constexpr std::size_t kClipSectionThreshold = 100;
/// The songs grouped by section letter: "#" first, then "A" to "Z", then "~".
[[nodiscard]] std::vector<ClipSection> clipSections(const std::vector<ClipItem> &items);

/// The line under a requested song: the badge text and the fit note joined by " · ", and whether
/// it warns; none when there is nothing to say. A guest gets no fit note.
struct RequestBadgeLine
{
    QString text;
    bool warning = false;
    bool operator==(const RequestBadgeLine &) const = default;
};
[[nodiscard]] std::optional<RequestBadgeLine> requestBadgeLine(const RequestStatus &status, bool guest);

/// The notice above the request panels when the mix has run through its main songs.
struct AcsNotice
{
    bool exhausted = false; ///< else the mix picks from the whole selection, unwindowed
    QString headline;
    QString detail;
    [[nodiscard]] QString key() const;
    bool operator==(const AcsNotice &) const = default;
};
[[nodiscard]] std::optional<AcsNotice> acsNoticeFor(const AcsWindowReport &report, bool guest);
