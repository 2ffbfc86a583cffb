/*
 * Checks the readers that turn content and playback frames into optional fields plus an error.
 * Each table row gives a frame, the fields expected to be filled and the expected error;
 * presentFields reduces the result to a list of names, and expectRead compares both. A further
 * test checks that clip directory entries do not depend on the memory the frame was parsed into.
 */
#include "mix_test_util.h"

#include "models/mix/mix_content.h"
#include "models/mix/playback_state.h"

#include <boost/json/monotonic_resource.hpp>

#include <initializer_list>
#include <string>
#include <utility>

namespace {

using Kind = MixWireError::Kind;

// The fields a frame holds, in reading order, so a table can say where reading stopped.
std::string presentFields(std::initializer_list<std::pair<bool, const char *>> fields)
{
    std::string out;
    // Names are joined with single spaces and none at the start, so a frame without any field
    // gives "", the form the tables use.
    for (const auto &[present, name] : fields) {
        if (present)
            out += out.empty() ? name : std::string(" ") + name;
    }
    return out;
}

// The list follows the reader's key order. If that order changes, change it here and in the
// expected strings too.
std::string presentFields(const MixContentFrame &f)
{
    return presentFields({{f.mixName.has_value(), "name"},
                          {f.currentDownbeat.has_value(), "downbeat"},
                          {f.segments.has_value(), "segments"},
                          {f.cueMode.has_value(), "cueMode"},
                          {f.planIntentsHonored.has_value(), "honored"},
                          {f.planIntents.has_value(), "intents"},
                          {f.clipDirectory.has_value(), "directory"}});
}

std::string presentFields(const PlaybackStateFrame &f)
{
    // has_value matters for bpm: a tempo of 0 is present and must be listed.
    return presentFields({{f.activeLaneId.has_value(), "lane"},
                          {f.currentDownbeat.has_value(), "downbeat"},
                          {f.bpm.has_value(), "bpm"}});
}

// The present column says what was read before the stop, and error says why it stopped; an empty
// error means the frame was read to its end.
struct WireCase
{
    const char *name;
    const char *map;
    const char *present;
    std::optional<MixWireError> error;
};

void expectRead(const WireCase &c, const std::string &present, const std::optional<MixWireError> &error)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(present, c.present);
    // Comparing the optionals covers both directions: an unexpected error and a missing one each
    // fail, and kind, message and source are compared together.
    EXPECT_EQ(error, c.error) << (error ? error->text() : "no error");
}

} // namespace

// A store applies every present field and then fails, so a field read after the fault would be
// applied too: reading must stop at the first malformed key.
TEST(MixContentFrame, ReadingStopsAtTheFirstMalformedKey)
{
    // The faulty rows put good keys after the bad one. With current_downbeat "12" only "name" is
    // left, although segments and plan_intents_honored are fine. In the last row segments and
    // honored were read before the bad intent and stay, but the directory after it is not reached.
    // In the cue mode row the "yes" raises no error, because without segments neither that key nor
    // cue_mode is looked at.
    const WireCase cases[] = {
        {"every key",
         R"({"mix_name":"M","current_downbeat":4,"segments":[],"cue_mode":true,"plan_intents_honored":false,
            "plan_intents":[],"clip_directory":{}})",
         "name downbeat segments cueMode honored intents directory", std::nullopt},
        {"an empty name and a null position are absent", R"({"mix_name":"","current_downbeat":null})", "",
         std::nullopt},
        {"cue mode is read only with the sections", R"({"cue_mode":true,"plan_intents_honored":"yes"})", "",
         std::nullopt},
        {"a position of another type",
         R"({"mix_name":"M","current_downbeat":"12","segments":[],"plan_intents_honored":true})", "name",
         MixWireError{Kind::Type, "current_downbeat is not a number (got string)", "12"}},
        {"a section that is not a map",
         R"({"current_downbeat":1,"segments":[3],"cue_mode":true,"plan_intents_honored":true})", "downbeat",
         MixWireError{Kind::Type, R"(key "segments": expected array of objects, found int)", ""}},
        {"a bad plan intent after the sections",
         R"({"segments":[],"plan_intents_honored":true,
            "plan_intents":[{"intent_id":"i","type":"avoid","created_at":"today"}],"clip_directory":{}})",
         "segments honored", MixWireError{Kind::Type, R"(key "created_at": expected number, found string)", ""}},
    };
    for (const auto &c : cases) {
        const auto frame = readMixContent(objectOf(c.map));
        expectRead(c, presentFields(frame), frame.error);
    }
}

// The frame's own storage dies after routing; an entry left in it would dangle in the store.
TEST(MixContentFrame, TheClipDirectoryKeepsOnlyMapsCopiedOutOfTheFrame)
{
    // Parsing into an arena makes the parsed values use its memory, so a shallow hand-over would
    // show up in the storage check below.
    boost::json::monotonic_resource arena;
    const auto parsed = parseJson(R"({"clip_directory":{"song-a":{"title":"A"},"song-b":"not a map"}})", &arena);
    ASSERT_TRUE(parsed);
    const auto frame = readMixContent(parsed->as_object());
    ASSERT_TRUE(frame.clipDirectory);
    // song-b is text and not a map, so it is dropped without an error.
    ASSERT_EQ(frame.clipDirectory->size(), 1u);
    const auto &entry = frame.clipDirectory->at("song-a");
    // A default storage_ptr stands for the default memory resource. Equal pointers prove that the
    // entry was copied out of the arena and can outlive it.
    EXPECT_EQ(entry.storage().get(), json::storage_ptr().get());
    EXPECT_EQ(jsonString(entry, "title"), "A");
}

TEST(PlaybackStateFrame, ReadingStopsAtTheFirstMalformedKey)
{
    // A lane of the wrong type is a Type error, but text that names no lane is an Argument error.
    // Position is lenient here, unlike in the content frame: the text "8" just leaves the field
    // absent, and reading goes on until bpm "fast" stops it. That is why the last row lists only
    // "lane".
    const WireCase cases[] = {
        {"every key", R"({"active_lane_id":"section","current_downbeat":8,"bpm":0})", "lane downbeat bpm",
         std::nullopt},
        {"nulls are absent", R"({"active_lane_id":null,"bpm":null})", "", std::nullopt},
        {"a lane of another type", R"({"active_lane_id":3,"current_downbeat":8})", "",
         MixWireError{Kind::Type, "active_lane_id is not a string (got int)", "3"}},
        {"an unknown lane", R"({"active_lane_id":"vocals","current_downbeat":8})", "",
         MixWireError{Kind::Argument, "unknown lane — expected one of line, section, main", "vocals"}},
        {"a tempo of another type after a lenient position",
         R"({"active_lane_id":"main","current_downbeat":"8","bpm":"fast"})", "lane",
         MixWireError{Kind::Type, "bpm is not a number (got string)", "fast"}},
    };
    for (const auto &c : cases) {
        const auto frame = readPlaybackState(objectOf(c.map));
        expectRead(c, presentFields(frame), frame.error);
    }
}
