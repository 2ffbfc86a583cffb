#pragma once

#include "client/mix_widgets/mix_widget_fixture.h"
#include "main/library_wiring.h"
#include "state/library/library_filter_store.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "widgets/library/library_curation_page.h"

#include <QLabel>

#include <string>
#include <vector>

/// A "query_clips" reply of `count` rows from `first` ("clip-<n>", "Song <n>" by "Artist").
inline json::object pageOf(int first, int count, int matched, int inScope = 20000)
{
    json::array rows;
    for (int i = 0; i < count; ++i) {
        const std::string id = "clip-" + std::to_string(first + i);
        rows.push_back(json::object{{"clip_id", id}, {"title", "Song " + std::to_string(first + i)},
                                    {"artists", json::array{"Artist"}}, {"is_mix_ready", true}, {"bpm", 120}});
    }
    return json::object{{"status", "ok"},
                        {"rows", std::move(rows)},
                        {"total_matched", matched},
                        {"total_in_scope", inScope},
                        {"store_generation", "g1"}};
}

/// The library screens over the real link on a fake connection, with a filter store and the shared
/// query store sending through it.
class LibraryWidgetTest : public MixWidgetTest
{
protected:
    [[nodiscard]] std::vector<json::object> queries() const { return transport->sentFrames("query_clips"); }
    [[nodiscard]] std::string lastQueryText() const { return encodeJson(queries().back().at("query")); }
    void answer(json::object fields) { reply(transport, "query_clips", std::move(fields)); }

    [[nodiscard]] QString textOf(const QString &key) const
    {
        auto *label = ui.findAs<QLabel>(key);
        return label ? label->text() : QString();
    }

    /// The page's stores over this fixture's (no private store factory, the empty drawer).
    [[nodiscard]] LibraryPageStores pageStores()
    {
        LibraryPageStores stores;
        stores.hostScope = &t.hostScope();
        stores.clock = &t.clock();
        stores.mixStore = &t.mixStore();
        stores.filter = &filter;
        stores.query = &query;
        stores.playlists = &playlists;
        stores.textScale = 1.0;
        return stores;
    }

    LibraryFilterStore filter;
    QueryLibraryStore query{t.hostScope(), t.clock(), queryCallOver([this] { return &link; })};
    PlaylistStore playlists{t.hostScope(), t.clock(), playlistCallsOver([this] { return &link; })};
    FakeLinkTransport *transport = nullptr;
};
