// The stand-in engine's playlists: each edit shows in the next list, counts and boot state.
#include "engine_standin_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PlaylistsTest : public EngineStandinTest
{
protected:
    void SetUp() override
    {
        EngineStandinTest::SetUp();
        connectSocket();
    }

    static std::vector<std::string> namesIn(const json::object &reply)
    {
        std::vector<std::string> names;
        for (const json::value &row : *jsonArray(reply, "playlists"))
            names.emplace_back(*jsonString(row.as_object(), "name"));
        return names;
    }
};

} // namespace

TEST_F(PlaylistsTest, EachEditShowsInTheNextListTheCountsAndTheBootState)
{
    struct Step
    {
        const char *name;
        const char *action;
        json::object fields;
        /// The refusal's code; empty for an edit the engine makes.
        std::string refusal;
        std::vector<std::string> listed;
        /// The playlist whose songs are read after the step, and how many it then holds.
        std::string counted;
        std::int64_t songs;
    };
    const std::vector<std::string> before{"Road", "Voices", "Harbour Pack"};
    const std::vector<std::string> created{"Road", "Voices", "Harbour Pack", "Night Drive"};
    const std::vector<std::string> renamed{"Road", "Voices", "Harbour Pack", "Dawn Drive"};
    const Step steps[] = {
        {"a new playlist", "create_user_playlist", {{"name", "Night Drive"}}, "", created, "Night Drive", 0},
        {"a song added", "add_clip_to_user_playlist", {{"name", "Night Drive"}, {"clip_id", "clip-3"}}, "", created,
         "Night Drive", 1},
        {"a song the library lacks", "add_clip_to_user_playlist", {{"name", "Night Drive"}, {"clip_id", "clip-99"}},
         "unknown_clip", created, "Night Drive", 1},
        {"a name in use", "create_user_playlist", {{"name", "Road"}}, "name_taken", created, "Road", 20},
        {"a rename", "rename_user_playlist", {{"name", "Night Drive"}, {"new_name", "Dawn Drive"}}, "", renamed,
         "Dawn Drive", 1},
        {"a pack's playlist is not the user's to delete", "delete_user_playlist", {{"name", "Harbour Pack"}},
         "operator_readonly", renamed, "Harbour Pack", 4},
        {"a deletion", "delete_user_playlist", {{"name", "Dawn Drive"}}, "", before, "Road", 20},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const json::object reply = ask(step.action, step.fields);
        if (step.refusal.empty())
            EXPECT_EQ(jsonString(reply, "status"), "success") << encodeJson(reply);
        else
            EXPECT_EQ(jsonString(reply, "code"), step.refusal) << encodeJson(reply);
        EXPECT_EQ(namesIn(ask("list_playlists")), step.listed);
        const json::object bands = *jsonObject(ask("get_boot_state"), "bands");
        EXPECT_EQ(namesIn(*jsonObject(bands, "playlists")), step.listed) << "the boot state lists other playlists";
        EXPECT_EQ(jsonInt(*jsonObject(ask("get_playlist_clip_counts"), "counts"), step.counted), step.songs);
        EXPECT_EQ(jsonArray(ask("get_playlist_clip_ids", {{"name", step.counted}}), "clip_ids")->size(),
                  static_cast<std::size_t>(step.songs));
    }
}
