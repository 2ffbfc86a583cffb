// A one-song change of the request lists, applied in place (the store's reload, the page's four
// lists and their search, the lettered sections), must leave what a screen reads equal to lists
// built from scratch out of the same reply.
#include "kit/json.h"
#include "state/host_scope.h"
#include "state/requests/request_page_model.h"
#include "state/requests/request_store.h"
#include "support/virtual_clock.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

/// A request page reply: a main pool of lettered titles (enough for sections), some of them
/// requested, and a small vocals pool.
struct Page
{
    // An id may be in the pool or out of it: removing a song from the pool leaves its title here.
    std::map<std::string, std::string> titles; ///< by clip id
    std::vector<std::string> pool;             ///< the main lane's clip ids
    // Keyed by id, so a song has at most one request. They are sent in text order of the ids: c30,
    // c4, c9.
    std::map<std::string, std::string> requests; ///< main lane: clip id → status
    std::vector<std::string> played;

    static Page sample()
    {
        // Six openings over 240 songs give 40 titles each. One opens with a digit, so the sections
        // also meet a title that does not start with a letter.
        static const char *const starts[] = {"Apple", "Berry", "Cedar", "7 Seas", "Dune", "Ember"};
        Page page;
        for (int i = 0; i < 240; ++i) {
            const std::string id = "c" + std::to_string(i);
            // The title follows from the index: 13 % 6 is 1, so c13 is "Berry 13".
            page.titles[id] = std::string(starts[i % 6]) + " " + std::to_string(i);
            page.pool.push_back(id);
        }
        // c30 is both requested and played, so the two marks are also tested on one song.
        page.requests = {{"c4", "eligible"}, {"c9", "blocked"}, {"c30", "eligible"}};
        page.played = {"c7", "c30"};
        return page;
    }

    // Builds the whole reply anew from the current fields, so a changed page and its original
    // share no JSON.
    [[nodiscard]] json::object reply() const
    {
        json::object directory;
        for (const auto &[id, title] : titles)
            directory[id] = json::object{{"title", title}};
        json::array ids, requested, playedIds;
        for (const auto &id : pool)
            ids.emplace_back(id);
        for (const auto &[id, status] : requests)
            requested.push_back(json::object{{"clip_id", id}, {"status", status}, {"reasons", json::array{}}});
        for (const auto &id : played)
            playedIds.emplace_back(id);
        // The same in every reply. v2 has no directory entry, which covers a song without a title,
        // and since no change touches this lane its lists must come out as unchanged.
        json::object vocals{{"clip_ids", json::array{"v1", "v2"}},
                            {"clip_directory", json::object{{"v1", json::object{{"title", "Vee one"}}}}}};
        return json::object{{"status", "success"},
                            {"main",
                             json::object{{"clip_ids", ids},
                                          {"played_ids", playedIds},
                                          {"clip_directory", directory},
                                          {"requests", requested}}},
                            {"vocals", vocals}};
    }
};

struct Change
{
    const char *name;
    // Edits the copy of the page it is given; the sample itself stays as it was for the next
    // change.
    std::function<void(Page &)> apply;
};

// Each entry touches at most one song, which the sharing check at the end of the test counts on.
// The last one changes nothing and so covers a reload with an equal reply.
const Change kChanges[] = {
    {"a song added to the pool", [](Page &p) { p.titles["n1"] = "Berry new"; p.pool.push_back("n1"); }},
    {"a song gone from the pool", [](Page &p) { p.pool.erase(p.pool.begin() + 13); }},
    {"a song renamed, so it moves to another letter", [](Page &p) { p.titles["c13"] = "Zulu 13"; }},
    {"a song renamed within its letter", [](Page &p) { p.titles["c12"] = "Dune 0000"; }},
    {"the first song renamed to the end", [](Page &p) { p.titles["c105"] = "~ last"; }},
    {"a request's status changed", [](Page &p) { p.requests["c9"] = "eligible"; }},
    {"a song requested", [](Page &p) { p.requests["c20"] = "eligible"; }},
    {"a request dropped", [](Page &p) { p.requests.erase("c4"); }},
    {"a song played", [](Page &p) { p.played.push_back("c21"); }},
    {"nothing", [](Page &) {}},
};

// A store that has finished loading from a fixed reply and can be loaded again from another.
class LoadedStore
{
public:
    explicit LoadedStore(const json::object &first)
        : m_reply(first)
    {
        RequestLinkCalls calls;
        // Reads m_reply at the time of the call, so reload only has to replace the member. It
        // captures this, so the object has to stay where it was built.
        calls.getRequestPageState = [this]() -> QCoro::Task<json::object> { co_return m_reply; };
        store.setLinkCalls(std::move(calls));
        // Waits for the load, so a constructed object is ready to read. m_reply is declared after
        // the store but is already set when this body runs.
        QCoro::waitFor(store.loadAll());
    }
    void reload(const json::object &reply)
    {
        m_reply = reply;
        QCoro::waitFor(store.loadAll());
    }

    VirtualClock clock;
    HostScope scope;
    // Declared after the clock and the scope because it is constructed from them.
    RequestStore store{clock, scope};

private:
    json::object m_reply;
};

std::array<const std::vector<ClipItem> *, kRequestPanelCount> listsOf(const RequestStore &store)
{
    // The order has to be that of RequestPanelId, since the lists are later looked up by that
    // index. The pointers borrow from the store and are valid only while it lives.
    return {&store.mainRequests(), &store.mainSongs(), &store.vocalRequests(), &store.vocalSongs()};
}

} // namespace

// Takes one store and its lists from the old page to the new one, builds a second pair from the
// new page alone, and requires both to read the same.
TEST(RequestListsInPlace, AOneSongChangeEqualsListsBuiltFromScratch)
{
    const Page before = Page::sample();
    for (const Change &change : kChanges) {
        SCOPED_TRACE(change.name);
        Page after = before;
        change.apply(after);

        LoadedStore kept(before.reply());
        RequestPanelLists keptLists = RequestPanelLists::fromStore(kept.store);
        // A copy, because the reload below changes the store's own list.
        const std::vector<ClipItem> shownBefore = kept.store.mainSongs();
        kept.reload(after.reply());
        // Updates the lists made from the old page and reports for each panel whether it changed.
        const RequestPanelLists::Changed changed = keptLists.update(listsOf(kept.store));

        const LoadedStore fresh(after.reply());
        const RequestPanelLists freshLists = RequestPanelLists::fromStore(fresh.store);
        // Guards against a comparison of two empty lists, which would pass without proving
        // anything.
        ASSERT_TRUE(fresh.store.loaded());
        EXPECT_EQ(kept.store.mainSongs(), fresh.store.mainSongs());
        EXPECT_EQ(kept.store.mainRequests(), fresh.store.mainRequests());
        EXPECT_EQ(kept.store.vocalSongs(), fresh.store.vocalSongs());
        for (int i = 0; i < kRequestPanelCount; ++i) {
            const auto panel = static_cast<RequestPanelId>(i);
            EXPECT_EQ(keptLists.list(panel), freshLists.list(panel)) << "list " << i;
            // Sections are derived from the list, so a song that moved to another letter must
            // shift their bounds just as a fresh build does.
            EXPECT_EQ(clipSections(keptLists.list(panel)), clipSections(freshLists.list(panel))) << "list " << i;
            // The search reads text kept beside each list: it must follow the change too.
            for (const char *query : {"berry", "zulu", "c1", "new", "0000", "last"})
                EXPECT_EQ(keptLists.filtered(panel, QString::fromLatin1(query)),
                          freshLists.filtered(panel, QString::fromLatin1(query)))
                    << "list " << i << ", search " << query;
        }
        // None of the changes touches the vocals lane, so reporting one here would mean needless
        // work for its screen.
        EXPECT_EQ(changed[static_cast<int>(RequestPanelId::Vocals)], false);
        // The flag has to be exact both ways: set when the shown songs differ, and clear when they
        // do not, as for the change named "nothing".
        EXPECT_EQ(changed[static_cast<int>(RequestPanelId::MainSongs)], kept.store.mainSongs() != shownBefore);

        // The songs that did not change are handed over as the very items shown before, so the
        // screens see the change without reading every song's texts.
        int shared = 0;
        // Counts the songs that are the same item as one shown before. Equal text is not enough
        // here, since a rebuilt list would also pass a comparison by value.
        for (const ClipItem &item : kept.store.mainSongs())
            shared += std::any_of(shownBefore.begin(), shownBefore.end(),
                                  [&](const ClipItem &old) { return old.isSameItem(item); });
        // Up to two items may be new. For a list of 200 songs at least 198 must be shared, which a
        // list rebuilt from the reply would miss by far.
        EXPECT_GE(shared, int(kept.store.mainSongs().size()) - 2);
    }
}
