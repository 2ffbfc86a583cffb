#pragma once

#include "models/mix/saved_mix.h"
#include "models/playlist_records.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

/// Columns of the Home tab for a width in logical pixels: 3 from 1600, 2 from 912, else 1 (also
/// for an infinite or undefined width).
[[nodiscard]] int homeColumnsFor(double width);
/// The groups stacked in each column, in order.
[[nodiscard]] std::vector<std::vector<int>> homeColumnPlan(int columns);
/// The sentence of the running preparing phase; none when any of the three is missing.
[[nodiscard]] std::optional<QString> phaseSentence(const std::optional<QString> &phase, std::optional<int> index,
                                                   std::optional<int> total);

/// What the "Your library" card is drawn from.
struct LibraryCardFacts
{
    int processDone = 0;
    int processTotal = 0;
    std::optional<int> processRemaining;
    double etaSeconds = 0;
    bool pausedForMix = false;
    bool userStopped = false;
    std::optional<QString> halted;
    std::optional<QString> haltReason;
    std::optional<QString> skipped;
    bool gaveUp = false;
    std::optional<QString> phase;
    std::optional<int> phaseIndex;
    std::optional<int> phaseTotal;
    bool etaIsPreMeasurement = false;
    bool readinessKnown = false;
    int libraryTotal = 0;
    int mixReady = 0;
    std::optional<int> mainReady;
    bool readinessWarming = false;
    bool packsSupplySongs = false;
    std::optional<QString> posture;
    int gpuRedoPending = 0;
    bool canProcessNow = false;
    /// The host gave an add-music action.
    bool addMusic = false;
    bool operator==(const LibraryCardFacts &) const = default;
};

/// One piece of the card's coverage body, top to bottom.
struct CoverageItem
{
    enum class Kind {
        Space,      ///< `space` high
        Text,       ///< a sentence
        SmallText,  ///< a small grey line
        GaveUpBox,  ///< amber box with `text`
        HaltBox,    ///< red box: `title` over `text`
        Bar,        ///< a determinate bar filled to `fraction`
        PrepareRow, ///< the prepare button labelled `text`, disabled by `disabled`, "Stop" by `stop`
    };
    Kind kind = Kind::Text;
    QString key;
    QString text;
    QString title;
    double fraction = 0;
    int space = 0;
    bool disabled = false;
    bool stop = false;
    bool operator==(const CoverageItem &) const = default;
};

struct LibraryCardPlan
{
    /// "Add your music" as a text button in the header, or as a filled button under the body.
    bool headerAddMusic = false;
    bool filledAddMusic = false;
    std::optional<QString> summary;
    std::optional<double> libraryBar;
    std::vector<CoverageItem> body;
    /// A skip code without a sentence of its own: the card logs it on each build that shows it.
    std::optional<QString> unknownSkipCode;
    bool operator==(const LibraryCardPlan &) const = default;
};
[[nodiscard]] LibraryCardPlan libraryCardPlan(const LibraryCardFacts &facts);

/// One installed pack on the shelf.
struct HomePackEntry
{
    std::optional<std::int64_t> count;
    QString id;
    QString label;
    QString main;
    std::optional<QString> vocals;
    bool operator==(const HomePackEntry &) const = default;
};
/// What the shelf reads of the playlist store.
struct HomePlaylistListing
{
    QStringList names;
    std::map<QString, QString> origins;
    std::map<QString, PackPlaylistLabel> labels;
    std::map<QString, std::int64_t> counts;
};
/// The packs of the listing, in the order their first playlist is met; a pack without a main
/// playlist gives none.
[[nodiscard]] std::vector<HomePackEntry> homePacksOf(const HomePlaylistListing &listing);

/// The space between the one-row shelf's tiles for `tiles` tiles in `width`.
[[nodiscard]] double shelfSpacing(int tiles, double width);
struct ShelfGridPlan
{
    int perRow = 1;
    int rows = 0;
    int columns = 1;
    double tileWidth = 0;
    bool operator==(const ShelfGridPlan &) const = default;
};
[[nodiscard]] ShelfGridPlan shelfGridFor(int tiles, double width);
/// The one-row shelf's height for the text scaler's factor at 12 points.
[[nodiscard]] double shelfRowHeight(double scaleAt12);
/// The cover's letter: the first user-perceived character of the trimmed name, upper-cased; "♪"
/// for an empty name.
[[nodiscard]] QString shelfTileInitial(const QString &name);
/// "1 song", "{count} songs", or empty without a count.
[[nodiscard]] QString shelfCountLine(std::optional<std::int64_t> count);

/// The recent mixes card's rows: the newest three, four from three columns on.
[[nodiscard]] std::vector<SavedMix> recentMixRows(const std::vector<SavedMix> &mixes, int columns);
/// Whether any saved mix is not the current one.
[[nodiscard]] bool anyOtherMix(const std::vector<SavedMix> &mixes, const std::optional<QString> &currentName);
