/*
 * Works out what the home screen shows and how it is arranged, as plain values rather than
 * widgets. The largest part turns LibraryCardFacts into a LibraryCardPlan: libraryCardPlan derives
 * a CardState first, and its flags then steer the summary, the bar and the list of CoverageItem
 * entries in the body. That list is ordered, so the order of the appends is the order of the card.
 * The remaining functions are independent rules for columns, pack tiles, shelf and grid sizes, and
 * recent mixes.
 */
#include "models/home/home_layout_rules.h"

#include "generated/product_copy.h"
#include "models/library/scan_estimates.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTileWidth = 136;
constexpr double kTileGap = 12;

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

QString number(std::int64_t n)
{
    return QString::number(n);
}

/// The derived values of the card's facts.
struct CardState
{
    // With readiness unknown the gap is 0, so later tests for a gap of 1 or more also rule out
    // unknown readiness. A halt hides a running pass, and stoppedWithWork needs userStopped, which
    // passActive excludes, so the two are never both true.
    explicit CardState(const LibraryCardFacts &f)
        : coverageGap(f.readinessKnown ? f.libraryTotal - f.mixReady : 0)
        , passShown(passActive(f) && !f.halted)
        , stoppedOutstanding(f.processTotal - f.processDone)
        , stoppedWithWork(f.userStopped && f.processTotal - f.processDone >= 1)
        , pinnedMainOnly(f.posture == u"pinned_main_only")
        , fastStart(f.posture == u"fast_start")
        , playsPacksOnly(f.readinessKnown && f.libraryTotal == 0 && f.packsSupplySongs)
    {}

    static bool passActive(const LibraryCardFacts &f)
    {
        // A reported remaining count takes precedence over total minus done, so a pass can be
        // active even when done has reached the total.
        const int left = f.processRemaining.value_or(f.processTotal - f.processDone);
        return left >= 1 && !f.userStopped;
    }

    int coverageGap;
    bool passShown;
    int stoppedOutstanding;
    bool stoppedWithWork;
    bool pinnedMainOnly;
    bool fastStart;
    bool playsPacksOnly;
};

// Picks the one line under the card's title, or none where the body already tells the story: the
// pinned form, a running pass, or a stopped pass with songs left.
std::optional<QString> coverageSummary(const LibraryCardFacts &f, const CardState &s)
{
    if (s.pinnedMainOnly && f.readinessKnown)
        return std::nullopt;
    if (s.passShown || s.stoppedWithWork)
        return std::nullopt;
    if (!f.readinessKnown) {
        if (f.readinessWarming && f.libraryTotal > 0)
            return ProductCopy::libraryPreparationCheckingCountSummary(f.libraryTotal);
        return QStringLiteral("Checking your library…");
    }
    if (f.libraryTotal == 0 && f.packsSupplySongs)
        return QStringLiteral("Your mixes play packs only. Add your own music to hear it in your mixes.");
    if (f.libraryTotal > 0) {
        if (s.coverageGap < 1)
            return QStringLiteral("All your songs are ready for mashups.");
        if (!s.fastStart)
            return ProductCopy::homeLibraryReadyCount(number(f.mixReady), number(f.libraryTotal));
    }
    // Reached by an empty library that no packs supply, and by a fast start with a gap, for which
    // libraryCardPlan adds its own note to the body.
    return std::nullopt;
}

CoverageItem space(int height)
{
    CoverageItem item;
    item.kind = CoverageItem::Kind::Space;
    item.space = height;
    return item;
}

CoverageItem text(QString key, QString sentence, CoverageItem::Kind kind = CoverageItem::Kind::Text)
{
    CoverageItem item;
    item.kind = kind;
    item.key = std::move(key);
    item.text = std::move(sentence);
    return item;
}

/// The boxes that open both forms of the body, each followed by a space of 8.
void appendBoxes(std::vector<CoverageItem> &body, const LibraryCardFacts &f)
{
    if (f.gaveUp) {
        body.push_back(text(QStringLiteral("home-processing-gave-up"),
                            QStringLiteral("Some songs couldn't be prepared after 3 tries."),
                            CoverageItem::Kind::GaveUpBox));
        body.push_back(space(8));
    }
    if (f.halted) {
        CoverageItem box = text(QStringLiteral("home-processing-halted"),
                                f.haltReason.value_or(QStringLiteral(
                                    "This computer can't prepare songs right now. Close Tavolune and open it again, "
                                    "then start preparing again.")),
                                CoverageItem::Kind::HaltBox);
        box.title = QStringLiteral("Preparing stopped on this computer");
        body.push_back(box);
        body.push_back(space(8));
    }
}

/// The skip sentence; `unknown` takes a code that has none of its own.
std::optional<QString> skipSentence(const std::optional<QString> &skipped, std::optional<QString> &unknown)
{
    // These codes yield no sentence and leave `unknown` untouched, just like a missing or empty
    // code.
    if (!skipped || skipped->isEmpty() || *skipped == u"user_stopped" || *skipped == u"host_terminal_fault")
        return std::nullopt;
    if (*skipped == u"not_idle")
        return QStringLiteral("The last run was skipped because this computer was busy.");
    if (*skipped == u"idle_processing_disabled")
        return QStringLiteral("The last run was skipped because background preparing is off.");
    if (*skipped == u"main_only_host")
        return QStringLiteral("The last run was skipped because this computer can't prepare songs for mashups.");
    // The raw code is handed back to the caller, while the user sees only the general sentence.
    unknown = *skipped;
    return QStringLiteral("The last run was skipped.");
}

// Lists a running pass from top to bottom: count, phase if known, bar, then the time left.
void appendPass(std::vector<CoverageItem> &body, const LibraryCardFacts &f)
{
    body.push_back(text(QStringLiteral("home-scheduler-progress"),
                        ProductCopy::libraryPreparationProgressNow(number(f.processDone), number(f.processTotal))));
    if (auto phase = phaseSentence(f.phase, f.phaseIndex, f.phaseTotal))
        body.push_back(text(QStringLiteral("home-processing-phase"), *phase));
    CoverageItem bar;
    bar.kind = CoverageItem::Kind::Bar;
    bar.key = QStringLiteral("home-processing-progress");
    // 3 of 12 songs gives 0.25. A total below 1 gives 0 instead of a division by zero, and the
    // clamp holds the bar at full if done exceeds the total.
    bar.fraction = f.processTotal < 1 ? 0 : clamp01(double(f.processDone) / f.processTotal);
    body.push_back(bar);
    // This can happen when processRemaining still reports work; there is no sensible time left to
    // show then.
    if (f.processDone >= f.processTotal)
        return;
    const QString eta = roughDuration(f.etaSeconds);
    body.push_back(text(QStringLiteral("home-processing-eta"), f.pausedForMix
                                                                   ? ProductCopy::libraryPreparationEtaLeftPaused(eta)
                                                                   : ProductCopy::libraryPreparationEtaLeft(eta)));
    if (f.etaIsPreMeasurement)
        body.push_back(text(QStringLiteral("home-processing-eta-estimate"), QStringLiteral("This time is an estimate."),
                            CoverageItem::Kind::SmallText));
}

} // namespace

// Both limits are inclusive: 912 already gives two columns and 1600 three. NaN and infinite widths
// fall back to one column.
int homeColumnsFor(double width)
{
    if (!std::isfinite(width))
        return 1;
    if (width >= 1600)
        return 3;
    if (width >= 912)
        return 2;
    return 1;
}

// Each inner list is a column, holding the indexes of its cards from top to bottom. Every form
// places the indexes 0 to 3 exactly once, so a new card has to be added to all three.
std::vector<std::vector<int>> homeColumnPlan(int columns)
{
    if (columns >= 3)
        return {{0}, {1}, {2, 3}};
    if (columns == 2)
        return {{0, 1}, {2, 3}};
    return {{0, 1, 2, 3}};
}

// Needs the phase, index and total together; an unrecognized phase still gets the general
// sentence.
std::optional<QString> phaseSentence(const std::optional<QString> &phase, std::optional<int> index,
                                     std::optional<int> total)
{
    if (!phase || !index || !total)
        return std::nullopt;
    const QString i = number(*index);
    const QString t = number(*total);
    if (*phase == u"separating")
        return ProductCopy::libraryPreparationPhaseSeparating(i, t);
    if (*phase == u"transcribing")
        return ProductCopy::libraryPreparationPhaseTranscribing(i, t);
    if (*phase == u"finishing")
        return ProductCopy::libraryPreparationPhaseFinishing(i, t);
    return ProductCopy::libraryPreparationPhaseOther(i, t);
}

LibraryCardPlan libraryCardPlan(const LibraryCardFacts &f)
{
    const CardState s(f);
    LibraryCardPlan plan;
    plan.headerAddMusic = f.addMusic && !s.playsPacksOnly;
    plan.filledAddMusic = f.addMusic && s.playsPacksOnly;
    plan.summary = coverageSummary(f, s);
    // The bar appears only for a known, partly ready library with no pass running: 30 ready of 120
    // gives 0.25. During a pass the body has its own bar.
    if (f.readinessKnown && f.libraryTotal > 0 && !s.pinnedMainOnly && !s.passShown && s.coverageGap > 0)
        plan.libraryBar = clamp01(double(f.mixReady) / f.libraryTotal);

    std::vector<CoverageItem> &body = plan.body;
    // This also fills plan.unknownSkipCode, so it runs before the two forms of the body part ways.
    const std::optional<QString> skip = skipSentence(f.skipped, plan.unknownSkipCode);
    // The pinned form ends here, without progress, gap text or a prepare button. Its count prefers
    // mainReady and falls back to mixReady.
    if (s.pinnedMainOnly && f.readinessKnown) {
        appendBoxes(body, f);
        if (skip) {
            body.push_back(text(QStringLiteral("home-processing-skipped"), *skip));
            body.push_back(space(8));
        }
        body.push_back(text(QStringLiteral("home-coverage-main-only"),
                            ProductCopy::libraryPreparationMainOnlyBody(f.mainReady.value_or(f.mixReady))));
        return plan;
    }

    appendBoxes(body, f);
    // At most one of these describes the state of the work: a running pass, then a stopped one
    // with songs left, then a plain gap.
    if (s.passShown)
        appendPass(body, f);
    else if (s.stoppedWithWork)
        body.push_back(text(QStringLiteral("home-processing-stopped"),
                            ProductCopy::libraryPreparationStoppedBody(s.stoppedOutstanding)));
    else if (f.readinessKnown && s.coverageGap >= 1)
        body.push_back(text(QStringLiteral("home-coverage-gap"), ProductCopy::libraryPreparationGapBody(s.coverageGap)));

    if (skip) {
        body.push_back(space(6));
        body.push_back(text(QStringLiteral("home-processing-skipped"), *skip));
    }
    if (f.gpuRedoPending > 0) {
        body.push_back(space(6));
        body.push_back(text(QStringLiteral("home-gpu-redo-pending"),
                            QStringLiteral("Some songs were prepared on the processor because the graphics card was "
                                           "busy. They'll be improved when it's free.")));
    }
    if (s.fastStart && f.readinessKnown && s.coverageGap >= 1) {
        body.push_back(space(6));
        body.push_back(text(QStringLiteral("home-coverage-fast-start"),
                            ProductCopy::libraryPreparationFastStartNote(number(f.mixReady), number(f.libraryTotal))));
    }

    // Songs that were given up on count as work even without a gap, so that "Try again" can still
    // be offered.
    const bool work = f.gaveUp || s.passShown || s.coverageGap >= 1 || s.stoppedWithWork;
    if (f.canProcessNow && work) {
        CoverageItem row;
        row.kind = CoverageItem::Kind::PrepareRow;
        row.key = QStringLiteral("home-process-now");
        row.text = f.gaveUp ? QStringLiteral("Try again") : QStringLiteral("Prepare my library for mashups");
        row.disabled = f.pausedForMix;
        // The row turns into a stop control only while songs of the visible pass are still left.
        row.stop = s.passShown && f.processDone < f.processTotal;
        body.push_back(row);
        if (f.pausedForMix)
            body.push_back(text(QStringLiteral("home-process-now-paused"),
                                QStringLiteral("Preparing slows or pauses while a mix plays."),
                                CoverageItem::Kind::SmallText));
        else
            body.push_back(text(QStringLiteral("home-process-now-note"),
                                QStringLiteral("Preparing adds the vocals and instrumental that mashups need. Other "
                                               "details may keep filling in, and mixing doesn't wait for them."),
                                CoverageItem::Kind::SmallText));
    } else if (!s.passShown && s.coverageGap >= 1) {
        // A gap always counts as work, so this branch means that canProcessNow is false: the note
        // stands in for the missing button.
        body.push_back(space(8));
        body.push_back(text(QStringLiteral("home-process-now-unavailable"),
                            QStringLiteral("These songs get ready on their own as your library is prepared."),
                            CoverageItem::Kind::SmallText));
    }
    return plan;
}

// Gathers playlists into packs by collection id, in the order in which each id first appears among
// the names. A playlist takes part only if its origin is "collection" and it has a label with a
// non-empty id. The first "main" and the first "vocals" playlist of a pack win.
std::vector<HomePackEntry> homePacksOf(const HomePlaylistListing &listing)
{
    struct Pack
    {
        QString id;
        std::optional<QString> main;
        std::optional<QString> vocals;
    };
    std::vector<Pack> packs;
    for (const QString &name : listing.names) {
        const auto origin = listing.origins.find(name);
        const auto label = listing.labels.find(name);
        if (origin == listing.origins.end() || origin->second != u"collection" || label == listing.labels.end())
            continue;
        const QString id = label->second.collectionId.value_or(QString());
        if (id.isEmpty())
            continue;
        auto pack = std::find_if(packs.begin(), packs.end(), [&](const Pack &p) { return p.id == id; });
        // insert() returns the new element's position, which stays usable even though the vector
        // may have moved its storage.
        if (pack == packs.end())
            pack = packs.insert(packs.end(), Pack{id, std::nullopt, std::nullopt});
        const std::optional<QString> &pool = label->second.collectionPool;
        if (pool == u"main" && !pack->main)
            pack->main = name;
        else if (pool == u"vocals" && !pack->vocals)
            pack->vocals = name;
    }
    std::vector<HomePackEntry> entries;
    for (const Pack &pack : packs) {
        // A pack with only a vocals playlist is left out, since its name and count come from the
        // main one.
        if (!pack.main)
            continue;
        // at() cannot throw here, because a name is stored as main only after its label was found.
        const PackPlaylistLabel &label = listing.labels.at(*pack.main);
        const QString shown = label.displayName.value_or(QString()).trimmed();
        const auto count = listing.counts.find(*pack.main);
        entries.push_back(HomePackEntry{
            count == listing.counts.end() ? std::nullopt : std::optional<std::int64_t>(count->second), pack.id,
            shown.isEmpty() ? tidyPackId(pack.id) : shown, *pack.main, pack.vocals});
    }
    return entries;
}

// Spreads spare width between the tiles, from 12 up to 28. Three tiles in 450 leave 450 - 4 - 408
// = 38, so each of the two gaps is 19; in 500 they would get 44 and are held at 28. In 420 only 8
// is left, so the gap stays 12 and the row is wider than the shelf.
double shelfSpacing(int tiles, double width)
{
    if (tiles <= 1)
        return kTileGap;
    const double free = width - 4 - tiles * kTileWidth;
    if ((tiles - 1) * kTileGap >= free)
        return kTileGap;
    return std::min(free / (tiles - 1), 28.0);
}

// Finds how many tiles fit in a row, then evens out the rows. Width 400 fits floor(412 / 132) = 3,
// so four tiles need two rows, and the columns drop to 2: two rows of two instead of three and
// one. Each tile is then (400 - 12) / 2 = 194 wide. Without tiles only perRow is set.
ShelfGridPlan shelfGridFor(int tiles, double width)
{
    ShelfGridPlan plan;
    plan.perRow = std::clamp(static_cast<int>(std::floor((width + kTileGap) / 132)), 1, 4);
    if (tiles < 1)
        return plan;
    plan.rows = (tiles + plan.perRow - 1) / plan.perRow;
    plan.columns = (tiles + plan.rows - 1) / plan.rows;
    // The small 1e-9 in the next step keeps a width that rounding error left just under a
    // hundredth from losing that hundredth.
    const double each = std::min((width - (plan.columns - 1) * kTileGap) / plan.columns, 200.0);
    // Cut down, never rounded up, so the row never overflows the grid by a fraction.
    plan.tileWidth = std::floor(each * 100 + 1e-9) / 100;
    return plan;
}

// Grows with the text scale: 152 at scale 1 or less, 175.5 at 1.5, and 340 from scale 5 on.
double shelfRowHeight(double scaleAt12)
{
    return 152 + 47 * std::clamp(scaleAt12 - 1, 0.0, 4.0);
}

QString shelfTileInitial(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("♪");
    // Cuts at a grapheme boundary, so an emoji or a letter with combining accents stays whole
    // where left(1) could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

// An unknown count gives an empty line, while a known zero reads "0 songs".
QString shelfCountLine(std::optional<std::int64_t> count)
{
    if (!count)
        return {};
    return number(*count) + (*count == 1 ? QStringLiteral(" song") : QStringLiteral(" songs"));
}

std::vector<SavedMix> recentMixRows(const std::vector<SavedMix> &mixes, int columns)
{
    std::vector<SavedMix> rows = savedMixesNewestFirst(mixes);
    // Shows four rows in the three-column layout and three otherwise. The minimum makes resize()
    // only ever shorten the list, never pad it with empty mixes.
    rows.resize(std::min<std::size_t>(rows.size(), columns >= 3 ? 4 : 3));
    return rows;
}

bool anyOtherMix(const std::vector<SavedMix> &mixes, const std::optional<QString> &currentName)
{
    // Without a current name the comparison differs for every mix, so the answer is true as soon
    // as there is any mix.
    return std::any_of(mixes.begin(), mixes.end(), [&](const SavedMix &m) { return m.name != currentName; });
}
