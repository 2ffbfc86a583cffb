/*
 * Opens a playlist on the library page over a fake connection and plays the server's side by hand.
 * A test calls showPage, or openPanel, which answers the page's own list first, then the
 * playlist's members, then the panel's songs. The page and the panel have separate query stores on
 * one link, so the panel's query_clips frames are picked out by content and answered by request
 * id. Tutorial callbacks are only recorded, for tests to compare.
 */
#pragma once

#include "library_widget_fixture.h"
#include "models/playlist_records.h"
#include "widgets/library/open_playlist_panel.h"

#include <memory>
#include <string>
#include <vector>

// Both totals equal the number of ids, so a list sees the reply as complete: three ids give three
// rows and a total of 3.
inline json::object rowsOf(const std::vector<std::string> &ids)
{
    json::array rows;
    for (const std::string &id : ids)
        rows.push_back(json::object{{"clip_id", id}, {"title", "Song " + id}, {"artists", json::array{"Artist"}}});
    const auto n = std::int64_t(ids.size());
    return json::object{{"status", "ok"}, {"rows", std::move(rows)}, {"total_matched", n}, {"total_in_scope", n},
                        {"store_generation", "g1"}};
}

inline const json::object kSuccess{{"status", "success"}};
inline const json::object kRefused{{"status", "error"}, {"code", "server_error"}, {"message", "no"}};

/// The library page over the real link with "Road" (editable) and "House" (read-only) known, and
/// a playlist opened with its panel's songs answered.
class OpenPlaylistPageTest : public LibraryWidgetTest
{
protected:
    void SetUp() override { transport = connectLink(); }

    void showPage(QSize size = QSize(1280, 800))
    {
        // Seeding the store first means the page is built with the playlists already known, and
        // openPanel answers no playlist load.
        playlists.applyHydration({}, {}, {{QStringLiteral("Road"), QStringLiteral("user")},
                                          {QStringLiteral("House"), QStringLiteral("operator")}},
                                 {});
        LibraryPageStores stores = pageStores();
        stores.link = &link;
        stores.makeQueryStore = [this] {
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        stores.recordTutorialGesture = [this](const QString &gesture) { gestures.push_back(gesture); };
        stores.tutorialAnchor = [this](const QString &moment, QWidget *, std::optional<QRect> rect) {
            anchors.emplace_back(moment, rect);
        };
        page = new LibraryCurationPage(stores);
        showInWindow(page, size);
        WidgetHarness::flush();
    }

    /// The page with `name` open (members m-1, m-2, m-3), its panel's list answered in that order.
    OpenPlaylistPanel *openPanel(const QString &name, QSize size = QSize(1280, 800))
    {
        showPage(size);
        answer(rowsOf({"x"}));
        fireAndForget(page->openPlaylist(name));
        WidgetHarness::flush();
        reply(transport, "get_playlist_clip_ids",
              json::object{{"status", "success"}, {"clip_ids", json::array{"m-1", "m-2", "m-3"}}});
        answerPanelQueries(rowsOf({"m-1", "m-2", "m-3"}));
        return page->findChild<OpenPlaylistPanel *>();
    }

    /// Answers every query the panel's own list sent so far.
    void answerPanelQueries(const json::object &rows)
    {
        // The panel's frames are known by the word "playlist" in quotes in the encoded query. Each
        // match is answered, even one that was answered before.
        for (const json::object &frame : queries())
            if (encodeJson(frame.at("query")).find("\"playlist\"") != std::string::npos)
                answerFrame(frame, rows);
    }

    void answerFrame(const json::object &request, json::object fields)
    {
        // The reply carries the request's own id, so it reaches that one query even when others
        // with the same action are waiting.
        json::object frame{{"request_id", request.at("request_id")}};
        for (const auto &f : fields)
            frame[f.key()] = f.value();
        transport->receive(frame);
        WidgetHarness::flush();
    }

    [[nodiscard]] size_t sentCount(const char *action) const { return transport->sentFrames(action).size(); }

    QPointer<LibraryCurationPage> page;
    std::vector<QString> gestures;
    std::vector<std::pair<QString, std::optional<QRect>>> anchors;
};
