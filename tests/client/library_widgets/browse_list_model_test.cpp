// The library list's model over its store: pages come in order and whole, and after any change of
// the store the model reads what a model made over that store from scratch reads.
#include "kit/clock.h"
#include "state/host_scope.h"
#include "widgets/library/browse_list_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

/// A catalog the fake engine answers from, page by page.
struct Catalog
{
    // The order here is the order of the rows. Tests edit the list directly, and the next request
    // sees the change.
    std::vector<std::pair<std::string, std::string>> songs; ///< clip id, title
    // Counts requests, so a test can show that none was sent.
    std::int64_t asked = 0;

    explicit Catalog(int count)
    {
        for (int i = 0; i < count; ++i)
            songs.emplace_back("clip-" + std::to_string(i), "Song " + std::to_string(i));
    }

    QueryLibraryStore::Send send()
    {
        // Reads only the page part of the request. Fields, scope and exclusions don't alter the
        // rows, so a case that changes the query tests the store and the model, not filtering. The
        // lambda points at this catalog, which must stay in place while the store can call it.
        return [this](json::object body) -> QCoro::Task<json::object> {
            const json::object &page = body.at("page").as_object();
            const auto offset = std::size_t(page.at("offset").as_int64());
            const auto limit = std::size_t(page.at("limit").as_int64());
            ++asked;
            json::array rows;
            // Cuts the last page at the end of the list: with 1050 songs, offset 1000 and limit
            // 100 give rows 1000 to 1049. An offset at or past the end gives no rows.
            for (std::size_t i = offset; i < std::min(songs.size(), offset + limit); ++i)
                rows.push_back(json::object{{"clip_id", songs[i].first}, {"title", songs[i].second}});
            // The totals cover the whole catalog, not the page. The generation stays "g1" even
            // after a test edits the songs, so a change shows in the rows alone.
            co_return json::object{{"status", "ok"},
                                   {"rows", std::move(rows)},
                                   {"total_matched", std::int64_t(songs.size())},
                                   {"total_in_scope", std::int64_t(songs.size())},
                                   {"store_generation", "g1"}};
        };
    }
};

// A different exclusion list makes a different query, even though the fake answers both with the
// same rows.
ClipQuery catalogQuery(QStringList exclude = {})
{
    return ClipQuery({QStringLiteral("identity")}, QueryScope::catalog(std::move(exclude)));
}

QStringList idsOf(const BrowseListModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.data(model.index(row), BrowseListModel::ClipIdRole).toString();
    return ids;
}

/// What the model shows: each row's record, made as a view would make it.
std::vector<BrowseRowRecord> recordsOf(const BrowseListModel &model)
{
    std::vector<BrowseRowRecord> records;
    for (int row = 0; row < model.rowCount(); ++row)
        records.push_back(model.recordAt(row));
    return records;
}

struct Fixture
{
    explicit Fixture(int songs)
        : catalog(songs)
    {}
    // Order matters: the store is built from the catalog and the scope, so both come before it and
    // are destroyed after it.
    Catalog catalog;
    HostScope scope;
    QueryLibraryStore store{scope, Clock::system(), catalog.send()};
};

} // namespace

TEST(BrowseListModel, PagesComeInOrderAndWholeAsInsertedRows)
{
    // Makes a first page of 100, nine more full pages and a last one of 50, hence the ten
    // insertions expected below.
    Fixture f(1050);
    BrowseListModel model(&f.store);
    QCoro::waitFor(f.store.setQuery(catalogQuery()));
    ASSERT_EQ(model.rowCount(), 100);
    // The spies start after the first page, so they hear only what the appended pages cause.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    while (model.rowCount() < 1050) {
        const int before = model.rowCount();
        QCoro::waitFor(f.store.loadMore());
        // Also ends the loop, which would run forever if a page brought no rows.
        ASSERT_GT(model.rowCount(), before) << "a page did not come";
    }
    QStringList expected;
    for (const auto &[id, title] : f.catalog.songs)
        expected << QString::fromStdString(id);
    EXPECT_EQ(idsOf(model), expected);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(changed.size(), 0) << "a page rewrote the rows above it";
    ASSERT_EQ(inserted.size(), 10);
    for (int page = 0; page < 10; ++page) {
        // Arguments 1 and 2 of rowsInserted are the first and last new row. Page 0 gives 100 to
        // 199. Page 9 gives 1000 to 1049, as min(1100, 1050) - 1.
        EXPECT_EQ(inserted[page][1].toInt(), 100 * (page + 1));
        EXPECT_EQ(inserted[page][2].toInt(), std::min(100 * (page + 2), 1050) - 1);
    }
    // Everything is shown: nothing more is asked.
    const std::int64_t asked = f.catalog.asked;
    QCoro::waitFor(f.store.loadMore());
    EXPECT_EQ(f.catalog.asked, asked);
    EXPECT_EQ(model.rowCount(), 1050);
}

TEST(BrowseListModel, AfterAStoreChangeItReadsWhatAFreshModelReads)
{
    struct Case
    {
        const char *name;
        // Gets the fixture as an argument, because every case runs on a new one.
        std::function<void(Fixture &)> change;
        const char *signal; ///< what the view hears: "reset", "changed", "inserted" or "none"
    };
    const Case cases[] = {
        {"a song renamed, refreshed in place",
         [](Fixture &f) {
             // Row 150 lies on the second page, so the refresh has to reach beyond the first
             // hundred rows.
             f.catalog.songs[150].second = "Renamed";
             QCoro::waitFor(f.store.refreshInPlace());
         },
         "changed"},
        {"a song added at the top, refreshed in place",
         [](Fixture &f) {
             // Moves every shown row down by one, so the ids no longer match their places and the
             // model must reset.
             f.catalog.songs.insert(f.catalog.songs.begin(), {"clip-new", "Aardvark"});
             QCoro::waitFor(f.store.refreshInPlace());
         },
         "reset"},
        {"a song gone, refreshed in place",
         [](Fixture &f) {
             f.catalog.songs.erase(f.catalog.songs.begin() + 7);
             QCoro::waitFor(f.store.refreshInPlace());
         },
         "reset"},
        {"a row removed here", [](Fixture &f) { f.store.removeRow(QStringLiteral("clip-42")); }, "reset"},
        {"a row moved here", [](Fixture &f) { f.store.moveRow(3, 250); }, "reset"},
        {"a song excluded",
         [](Fixture &f) { QCoro::waitFor(f.store.setQuery(catalogQuery({QStringLiteral("clip-9")}))); }, "reset"},
        {"another query",
         [](Fixture &f) {
             // Leaves 40 songs where 300 rows were shown, so the model also has to drop rows that
             // no longer exist.
             f.catalog.songs.resize(40);
             QCoro::waitFor(f.store.setQuery(ClipQuery({QStringLiteral("identity"), QStringLiteral("readiness")},
                                                       QueryScope::catalog())));
         },
         "reset"},
        {"the next page", [](Fixture &f) { QCoro::waitFor(f.store.loadMore()); }, "inserted"},
        {"the same rows again, unchanged", [](Fixture &f) { QCoro::waitFor(f.store.refreshInPlace()); }, "changed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(1000);
        BrowseListModel kept(&f.store);
        QCoro::waitFor(f.store.setQuery(catalogQuery()));
        QCoro::waitFor(f.store.loadMore());
        QCoro::waitFor(f.store.loadMore());
        // The first page and two more. Changes up to row 299 therefore hit rows the model already
        // shows.
        ASSERT_EQ(kept.rowCount(), 300);
        (void)recordsOf(kept); // made before the change, as a painted list has them
        QSignalSpy resets(&kept, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&kept, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&kept, &QAbstractItemModel::rowsInserted);

        c.change(f);
        // Made after the change, so it can't hold records from before it. A stale record kept in
        // the older model shows up as a difference.
        const BrowseListModel fresh(&f.store);
        EXPECT_EQ(idsOf(kept), idsOf(fresh));
        EXPECT_EQ(recordsOf(kept), recordsOf(fresh));
        // The strongest signal wins: a reset hides the other two, and a change hides an insertion.
        // "inserted" thus also proves that there was neither a reset nor a rewrite of rows.
        const QString heard = !resets.isEmpty()     ? QStringLiteral("reset")
                              : !changed.isEmpty()  ? QStringLiteral("changed")
                              : !inserted.isEmpty() ? QStringLiteral("inserted")
                                                    : QStringLiteral("none");
        EXPECT_EQ(heard, QString::fromLatin1(c.signal));
    }
}
