/*
 * Exercises the meter that turns byte counts into a time left and a stall signal, and the
 * functions that turn pack state into card text and button flags. The meter tests use a virtual
 * clock: time is moved first and a sample taken after, and stall timers fire while the clock
 * advances. The card tests build slots, index entries and host rows with small helpers, pass them
 * to a model function and compare the fields it returns. The larger tests are case tables whose
 * names go into the failure trace.
 */
#include "state/packs/pack_cards.h"

#include "models/packs/collections_index.h"
#include "models/packs/host_collection_row.h"
#include "state/packs/download_rate_meter.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct Reading
{
    // An offset from MeterRun::start, not a wall time. Microseconds let a case sit just short of a
    // limit, as 2'999'999us does against 3 s.
    microseconds at;
    std::int64_t bytes;
};

/// A meter on a virtual clock fed `readings` at their times (from the clock's start).
struct MeterRun
{
    VirtualClock clock;
    WallTime start = clock.now();
    int stalls = 0;
    // The action writes to the stalls of this very object, so a MeterRun has to stay where it was
    // built. The meter comes after clock because members are initialised in declaration order.
    DownloadRateMeter meter{clock, [this] { ++stalls; }};

    // Times count from start, not from the previous call, so a second feed carries on the same
    // timeline and must not go back. A stall that falls due on the way fires inside advanceTo,
    // before the new sample is taken.
    void feed(const std::vector<Reading> &readings, const QString &key = QStringLiteral("pack"))
    {
        for (const auto &r : readings) {
            clock.advanceTo(start + r.at);
            meter.sample(key, r.bytes);
        }
    }
};

// The estimate uses the first and last readings in the window: (total - last bytes) * span / (last
// bytes - first bytes). With 4'000'000 bytes in 4 s the rate is 1000 bytes per ms, so the
// 6'000'000 still missing from 10'000'000 take 6000 ms.
TEST(DownloadRateMeter, EstimatesFromTheWindowOfReadings)
{
    struct Case
    {
        const char *name;
        std::vector<Reading> readings;
        std::int64_t total;
        std::optional<milliseconds> left;
    };
    // The slow case rules out a whole-number rate: 1'000 bytes in 3000 ms would truncate to 0
    // bytes per ms, yet 60'000 remaining bytes must give 180'000 ms. In the last case the window
    // holds 1'000'000 bytes over 5001 ms, so 5'000'000 more take 25'005 ms; with the reading at 0
    // s still in, it would be about 8334 ms.
    const Case cases[] = {
        {"a span under 3 s gives no estimate", {{0s, 0}, {2s, 2'000'000}}, 10'000'000, std::nullopt},
        {"one reading gives none", {{0s, 0}}, 10'000'000, std::nullopt},
        {"1000 bytes per ms", {{0s, 0}, {4s, 4'000'000}}, 10'000'000, 6000ms},
        {"a third of a byte per ms", {{0s, 0}, {3s, 1'000}}, 61'000, 180'000ms},
        {"3 s less a microsecond is not enough", {{0s, 0}, {2'999'999us, 1'000}}, 61'000, std::nullopt},
        {"fewer bytes start the window again", {{0s, 0}, {4s, 4'000'000}, {5s, 1'000}}, 10'000'000, std::nullopt},
        // A same-bytes reading is dropped, so the span still ends at 4 s.
        {"equal bytes keep the old readings", {{0s, 0}, {4s, 4'000'000}, {6s, 4'000'000}}, 10'000'000, 6000ms},
        {"a total below the bytes received reads negative", {{0s, 0}, {4s, 4'000'000}}, 2'000'000, -2000ms},
        // 10 s old stays: the window spans 0..10 s at 1000 bytes/ms.
        {"a reading 10 s old stays", {{0s, 0}, {5s, 5'000'000}, {10s, 10'000'000}}, 20'000'000, 10'000ms},
        // 10.001 s old goes: the window is 5..10.001 s.
        {"a reading 10.001 s old goes", {{0s, 0}, {5s, 5'000'000}, {10'001ms, 6'000'000}}, 11'000'000, 25'005ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MeterRun run;
        run.feed(c.readings);
        EXPECT_EQ(run.meter.timeLeft(c.total), c.left);
    }
}

// The five seconds run from the last change in bytes, at 1 s, so the stall is due at 6 s. Had the
// repeat at 4 s counted as a change, it would come at 9 s.
TEST(DownloadRateMeter, StallsFiveSecondsAfterTheLastChangeAndRecovers)
{
    MeterRun run;
    EXPECT_FALSE(run.meter.stalled());
    run.feed({{0s, 0}, {1s, 1'000}});
    // The same bytes again do not postpone the stall.
    run.feed({{4s, 1'000}});
    run.clock.advanceTo(run.start + 6s - 1us);
    EXPECT_FALSE(run.meter.stalled());
    EXPECT_EQ(run.stalls, 0);
    run.clock.advanceTo(run.start + 6s);
    EXPECT_TRUE(run.meter.stalled());
    EXPECT_EQ(run.stalls, 1);
    run.clock.advance(30s);
    EXPECT_EQ(run.stalls, 1);

    // The readings from 0 s and 1 s are more than 10 s old by 37 s. That leaves a single reading,
    // which ends the stall but gives no estimate.
    run.feed({{37s, 2'000}});
    EXPECT_FALSE(run.meter.stalled());
    EXPECT_EQ(run.meter.timeLeft(10'000), std::nullopt) << "the readings before the stall are out of the window";
    // The window now runs from 37 s to 40 s, exactly the 3 s an estimate needs: 3'000 bytes in
    // 3000 ms is 1 byte per ms, and 5'000 bytes remain.
    run.feed({{40s, 5'000}});
    EXPECT_EQ(run.meter.timeLeft(10'000), 5000ms);
}

// Readings under different keys must not be mixed. The bytes here rise from 4'000'000 to 5'000'000
// and would pass as progress under the old key, so a count of 1 shows that the key alone cleared
// the window.
TEST(DownloadRateMeter, ANewKeyOrAResetForgetsTheReadings)
{
    MeterRun run;
    run.feed({{0s, 0}, {4s, 4'000'000}});
    run.feed({{5s, 5'000'000}}, QStringLiteral("other"));
    EXPECT_EQ(run.meter.sampleCount(), 1u);
    EXPECT_EQ(run.meter.key(), QStringLiteral("other"));

    run.meter.reset();
    EXPECT_EQ(run.meter.sampleCount(), 0u);
    EXPECT_FALSE(run.meter.key());
    // The reading at 5 s had started a five-second timer. The clock goes far past it, so a timer
    // that survived the reset would raise the count.
    run.clock.advance(60s);
    EXPECT_EQ(run.stalls, 0) << "a reset cancels the stall timer";
    EXPECT_FALSE(run.meter.stalled());
}

// The action calls sample and reset on the very meter that is running it. Whatever the meter does
// once the action returns must therefore not undo the new reading or the reset.
TEST(DownloadRateMeter, TheStallActionMayReadAgainAndReset)
{
    // A card rebuilds inside the stall action: it takes a new reading (a new timer) or resets.
    VirtualClock clock;
    int stalls = 0;
    // Declared before it is built so that the action can name it. The lambda captures the pointer
    // by reference and reads it when a stall fires, after the assignment below is done.
    std::unique_ptr<DownloadRateMeter> meter;
    meter = std::make_unique<DownloadRateMeter>(clock, [&] {
        ++stalls;
        // The bytes have to differ from the last reading, since equal ones are dropped: 1'000 is
        // followed by 2'000 and then 4'000.
        meter->sample(QStringLiteral("pack"), 2'000 * stalls);
        if (stalls == 2)
            meter->reset();
    });
    meter->sample(QStringLiteral("pack"), 1'000);
    clock.advance(5s);
    EXPECT_EQ(stalls, 1);
    EXPECT_FALSE(meter->stalled()) << "the reading inside the action counts";
    clock.advance(5s);
    EXPECT_EQ(stalls, 2);
    EXPECT_EQ(meter->sampleCount(), 0u);
    clock.advance(60s);
    EXPECT_EQ(stalls, 2);
}

// Minutes round up, so 61 s reads as 2, while anything under 60 s shares one wording, negative
// estimates included. Exactly one hour still reads as 60 minutes; the hour wording starts just
// past it.
TEST(DownloadTimeLeftText, WordsTheEstimate)
{
    const std::pair<microseconds, const char *> cases[] = {
        {6000ms, "Under a minute left"},
        {59'999'999us, "Under a minute left"},
        {-2000ms, "Under a minute left"},
        {60s, "About 1 minute left"},
        {61s, "About 2 minutes left"},
        {180'000ms, "About 3 minutes left"},
        {1h, "About 60 minutes left"},
        {1h + 1ms, "More than an hour left"},
    };
    for (const auto &[left, text] : cases)
        EXPECT_EQ(downloadTimeLeftText(left), QString::fromUtf8(text)) << left.count();
}

// A megabyte is 1'048'576 bytes here, and sizes round to the nearest whole one with a half going
// up: 1'572'864 bytes are 1.5 and read 2, 524'288 are 0.5 and read 1.
TEST(PackCards, SizesAndLabelChips)
{
    EXPECT_EQ(collectionMegabytes(1'572'864), "2");
    EXPECT_EQ(collectionMegabytes(1'048'575), "1");
    EXPECT_EQ(collectionMegabytes(0), "0");
    EXPECT_EQ(collectionContentsText(1, 0), "1 song, 0 MB");
    EXPECT_EQ(collectionContentsText(12, 3'145'728), "12 songs, 3 MB");
    EXPECT_EQ(collectionProgressText({524'288, 2'097'152}), "1 of 2 MB");

    CollectionEntry entry;
    entry.labels = {"instrumental-only", "chill", "with-vocals"};
    CollectionManifest manifest;
    manifest.labels = {"with-vocals"};
    // Chips follow a fixed order, vocals first, although the entry lists instrumental-only first.
    // The label chill has no chip and is passed over.
    const std::vector<CollectionLabelChip> both{{"vocals", "With vocals"}, {"instrumental", "Instrumental only"}};
    EXPECT_EQ(collectionLabelChips(&entry, &manifest), both);
    EXPECT_EQ(collectionLabelChips(nullptr, &manifest), (std::vector<CollectionLabelChip>{{"vocals", "With vocals"}}));
    entry.labels = {"chill"};
    EXPECT_TRUE(collectionLabelChips(&entry, &manifest).empty()) << "the entry's labels win, even without chips";
    EXPECT_TRUE(collectionLabelChips(nullptr, nullptr).empty());
}

const WallTime kNow = WallTime(seconds(1'700'000'000));

// The single version row is also the current version. Its 3 tracks and 1'572'864 bytes are what
// the contents text shows as 3 songs, 2 MB.
CollectionEntry entryAt(std::int64_t current, std::optional<WallTime> retainUntil = std::nullopt)
{
    CollectionEntry e;
    e.id = "pack";
    e.title = "Index title";
    e.summary = "Index summary";
    e.currentVersion = current;
    CollectionVersionRow row;
    row.version = current;
    row.trackCount = 3;
    row.totalBytes = 1'572'864;
    row.retainUntil = retainUntil;
    e.versions = {row};
    return e;
}

CollectionSlot slotIn(CollectionPhase phase)
{
    CollectionSlot s;
    s.id = "pack";
    s.phase = phase;
    return s;
}

// The index entry supplies title, summary and contents when there is one. Without it the title and
// summary come from the slot's manifest and the contents stay empty; with neither entry nor slot,
// the id serves as the title.
TEST(PackCards, AccountCardByPhaseAndIndex)
{
    CollectionManifest manifest;
    manifest.title = "Kept title";
    manifest.summary = "Kept summary";
    manifest.tracks = {CollectionTrack{"c1", "One", {}, false}};
    const CollectionEntry listed = entryAt(2);
    // Retained until exactly kNow. The cases using it expect no install or update button, so
    // retention counts as over at that very instant.
    const CollectionEntry retired = entryAt(2, kNow);

    struct Case
    {
        const char *name;
        CollectionPhase phase;
        const CollectionEntry *entry;
        bool withManifest;
        bool upgrade;
        const char *status;
        const char *install; // "" when hidden
        bool cancel, songs, remove, removeEnabled;
    };
    const Case cases[] = {
        {"available", CollectionPhase::Available, &listed, false, false, "Not installed", "Install", false, false, false, false},
        {"downloading", CollectionPhase::Downloading, &listed, false, false, "Downloading", "", true, false, false, false},
        {"installing", CollectionPhase::Installing, &listed, false, false, "Installing", "", false, false, false, false},
        {"installed", CollectionPhase::Installed, &listed, true, false, "Installed", "", false, true, true, true},
        {"installed, upgrade", CollectionPhase::Installed, &listed, true, true, "Update available", "Update", false, true, true, true},
        {"removing", CollectionPhase::Removing, &listed, true, false, "Removing", "", false, true, false, false},
        {"failed", CollectionPhase::Failed, &listed, false, false, "Failed", "Install", false, false, true, true},
        {"retired current version", CollectionPhase::Available, &retired, false, false, "Not installed", "", false, false, false, false},
        {"retired upgrade", CollectionPhase::Installed, &retired, true, true, "Update available", "", false, true, true, true},
        {"installed, gone from the index", CollectionPhase::Installed, nullptr, true, false, "Installed", "", false, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CollectionSlot slot = slotIn(c.phase);
        if (c.withManifest)
            slot.manifest = manifest;
        const auto m = collectionCardModel("pack", &slot, c.entry, false, c.upgrade, kNow);
        EXPECT_EQ(m.status, c.status);
        // Folds two fields into one check: a hidden button becomes a null QString, which compares
        // equal to the empty text in the table.
        EXPECT_EQ(m.showInstall ? m.installText : QString(), c.install);
        EXPECT_EQ(m.showCancel, c.cancel);
        EXPECT_EQ(m.showSongs, c.songs);
        EXPECT_EQ(m.showRemove, c.remove);
        if (c.remove) {
            EXPECT_EQ(m.removeEnabled, c.removeEnabled);
        }
        EXPECT_EQ(m.contents.has_value(), c.entry != nullptr);
        EXPECT_EQ(m.title, c.entry ? "Index title" : "Kept title");
        EXPECT_EQ(m.summary, c.entry ? "Index summary" : "Kept summary");
    }

    const auto untouched = collectionCardModel("pack", nullptr, nullptr, true, false, kNow);
    EXPECT_EQ(untouched.title, "pack");
    EXPECT_EQ(untouched.status, "Not installed");
    EXPECT_TRUE(untouched.isNew);
    EXPECT_FALSE(untouched.showInstall) << "not in the index";

    CollectionSlot downloading = slotIn(CollectionPhase::Downloading);
    downloading.progress = CollectionDownloadProgress{100, 200};
    downloading.failure = QStringLiteral("Broke");
    downloading.withdrawnRemoved = true;
    const auto d = collectionCardModel("pack", &downloading, &listed, false, false, kNow);
    EXPECT_EQ(d.progress, downloading.progress);
    EXPECT_EQ(d.failure, QStringLiteral("Broke"));
    EXPECT_TRUE(d.withdrawn);
    EXPECT_EQ(d.contents, QStringLiteral("3 songs, 2 MB"));
    CollectionSlot installing = slotIn(CollectionPhase::Installing);
    installing.progress = downloading.progress;
    EXPECT_FALSE(collectionCardModel("pack", &installing, &listed, false, false, kNow).progress)
        << "progress shows only while downloading";
}

// Tracks get the ids c0, c1 and so on, and zero of them makes a row with no songs to show. The
// title differs from the index entry's, so a test can tell which source was used.
HostCollectionRow hostRow(const QString &state, std::optional<std::int64_t> version, bool enabled = true,
                          int tracks = 1)
{
    HostCollectionRow r;
    r.collectionId = "pack";
    r.state = state;
    r.version = version;
    r.title = "Row title";
    r.labels = {"with-vocals"};
    r.enabled = enabled;
    for (int i = 0; i < tracks; ++i)
        r.tracks.push_back(CollectionTrack{QStringLiteral("c%1").arg(i), "T", {}, false});
    return r;
}

// The index lists version 3, so a row at version 2 is behind and one without a version is not.
// Busy hides the install button but leaves the switch and the remove button in place, disabled.
// The contents text appears where no installed row exists, including for a row in the failed
// state.
TEST(PackCards, HostCardByRowSlotAndBusy)
{
    const CollectionEntry listed = entryAt(3);
    const HostCollectionRow current = hostRow("installed", 3);
    const HostCollectionRow behind = hostRow("installed", 2, false);
    const HostCollectionRow unversioned = hostRow("installed", std::nullopt);
    const HostCollectionRow broken = hostRow("failed", 3);
    const HostCollectionRow empty = hostRow("installed", 3, true, 0);
    const CollectionSlot downloading = slotIn(CollectionPhase::Downloading);
    const CollectionSlot failed = slotIn(CollectionPhase::Failed);

    struct Case
    {
        const char *name;
        const HostCollectionRow *row;
        const CollectionEntry *entry;
        const CollectionSlot *slot;
        bool busy;
        const char *status;
        const char *install;
        bool contents, toggle, toggleEnabled, songs, remove, removeEnabled;
    };
    const Case cases[] = {
        {"in the index only", nullptr, &listed, nullptr, false, "Not installed", "Install", true, false, false, false, false, false},
        {"index only, failed download", nullptr, &listed, &failed, false, "Failed", "Install", true, false, false, false, false, false},
        {"installed, current", &current, &listed, nullptr, false, "Installed", "", false, true, true, true, true, true},
        {"installed, behind", &behind, &listed, nullptr, false, "Update available", "Update", false, true, true, true, true, true},
        {"a row without a version never upgrades", &unversioned, &listed, nullptr, false, "Installed", "", false, true, true, true, true, true},
        {"installed, gone from the index", &current, nullptr, nullptr, false, "Installed", "", false, true, true, true, true, true},
        {"a row in another state", &broken, &listed, nullptr, false, "Failed", "", true, false, false, true, true, true},
        {"busy", &behind, &listed, nullptr, true, "Update available", "", false, true, false, true, true, false},
        {"downloading an update", &behind, &listed, &downloading, true, "Downloading", "", false, true, false, true, true, false},
        {"no tracks, no songs", &empty, &listed, nullptr, false, "Installed", "", false, true, true, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = hostCollectionCardModel("pack", c.row, c.entry, c.slot, c.busy, std::nullopt);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.showInstall ? m.installText : QString(), c.install);
        EXPECT_EQ(m.contents.has_value(), c.contents);
        EXPECT_EQ(m.showSwitch, c.toggle);
        if (c.toggle) {
            EXPECT_EQ(m.switchEnabled, c.toggleEnabled);
            // The cases with a switch also have a row, so the pointer is not null here. A new case
            // that sets toggle needs a row too.
            EXPECT_EQ(m.switchOn, c.row->enabled);
        }
        EXPECT_EQ(m.showSongs, c.songs);
        EXPECT_EQ(m.showRemove, c.remove);
        if (c.remove) {
            EXPECT_EQ(m.removeEnabled, c.removeEnabled);
        }
        EXPECT_EQ(m.title, c.entry ? "Index title" : "Row title");
    }

    // The row's labels win over the index's; without a row the index's show.
    CollectionEntry labelled = entryAt(3);
    labelled.labels = {"instrumental-only"};
    EXPECT_EQ(hostCollectionCardModel("pack", &current, &labelled, nullptr, false, std::nullopt).labels[0].key, "vocals");
    EXPECT_EQ(hostCollectionCardModel("pack", nullptr, &labelled, nullptr, false, std::nullopt).labels[0].key,
              "instrumental");

    CollectionSlot slotFailure = slotIn(CollectionPhase::Failed);
    slotFailure.failure = QStringLiteral("Slot failure");
    EXPECT_EQ(hostCollectionCardModel("pack", nullptr, &listed, &slotFailure, false, QStringLiteral("Host failure")).failure,
              QStringLiteral("Host failure"));
    EXPECT_EQ(hostCollectionCardModel("pack", nullptr, &listed, &slotFailure, false, std::nullopt).failure,
              QStringLiteral("Slot failure"));
    CollectionSlot progress = slotIn(CollectionPhase::Downloading);
    progress.progress = CollectionDownloadProgress{1, 2};
    EXPECT_EQ(hostCollectionCardModel("pack", nullptr, &listed, &progress, true, std::nullopt).progress, progress.progress);
}

} // namespace
