// A frame's sections are read straight from its text while the frame is parsed. Whatever the text,
// the store must get exactly what the map readers give for the parsed frame: the same records to the
// last bit, or the same failure, and the frame must fail to parse exactly when it did.
#include "models/mix/mix_content.h"

#include "support/fixtures.h"
#include "support/mix_sections_describe.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

/// The frame read both ways agrees on everything the store is given, and fails alike.
void expectSameBothWays(const std::string &frameText)
{
    SCOPED_TRACE(testing::Message() << "frame: " << frameText.substr(0, 300));
    const auto read = mix_sections_describe::readBothWays(frameText);
    ASSERT_EQ(read.parsedFast, read.parsedWhole);
    EXPECT_EQ(read.fast, read.whole);
    EXPECT_TRUE(read.sameRest) << "the rest of the frame differs";
}

std::string frameWith(const std::string &segments)
{
    return R"({"event":"mix_view_updated","mix_content":{"mix_name":"m","cue_mode":true,"segments":)" + segments
           + R"(,"undo_last_available":false}})";
}

/// One section with every field, in the order the engine writes them; `lineTail` goes inside its
/// first main line, `sectionTail` inside the section.
std::string section(const std::string &lineTail = "", const std::string &sectionTail = "")
{
    return R"({"start_downbeat":16.0,"downbeats":8,"instrumental_clip_id":"open-satellite-d255bb88e9a7","is_transition":true,)"
           R"("bpm":126.5,"from_clip_id":"a","to_clip_id":null,"from_bpm":126.5,"to_bpm":130,"compseg_index":3,)"
           R"("segment_type":"L","secondary_mains":[{"to_clip_id":"s","is_transition":false,"base_rating":74.56,)"
           R"("original_index":0,"to_segment_index":2,"to_segment_count":4}],"main_vocal_lines":[{"clip_id":"v",)"
           R"("text":"Caf\u00e9 \"night\" é","start_downbeat":16.325,"end_downbeat":17.657,"words":[{"s":16.348,)"
           R"("e":16.514,"c":0.584},{"s":17,"e":17.5,"c":null}],"word_quality":0.823,"lane":"main",)"
           R"("segref_id":"sr-1","line_index":0,"word_source":"aligned","on":true,"chosen":false,)"
           R"("effective_cue":"default","core_start_downbeat":16.4,"core_end_downbeat":null,"cue_group":"g",)"
           R"("transition_half":"in")"
           + lineTail
           + R"(}],"section_vocal_lines":[{"clip_id":"w","text":"","start_downbeat":18,"end_downbeat":19.5,)"
             R"("lane":"section","chosen":true,"on":false,"line_on":false}],"line_vocal_lines":[{"clip_id":"x",)"
             R"("text":"t","start_downbeat":20,"end_downbeat":21,"lane":"line","effective_cue":"lit",)"
             R"("line_effective_cue":"dim"}],"rejected_vocal_segments":[{"clip_id":"r","segment_index":2}],)"
             R"("seam":{"ratings":{"tempo":0.5,"key":"x","energy":1},"base_rating":3,"rated":true,)"
             R"("thresholds":{"low":0.25}},"main_chosen":true,"main_on":false,"compseg_uid":"u-3")"
           + sectionTail + "}";
}

} // namespace

TEST(MixSectionsText, TheEnginesViewsReadAsTheMapReadersReadThem)
{
    for (const char *name : {"mix/small-mix-4.json", "mix/large-mix-150.json"}) {
        const std::string text = readSharedFixture(name);
        ASSERT_FALSE(text.empty()) << name << " is missing";
        MixSegmentsClaim claim;
        const auto fast = parseJsonFast(text, {}, &claim);
        ASSERT_TRUE(fast);
        auto sections = claim.take();
        ASSERT_TRUE(sections && *sections) << name << ": the sections were not read from the text";
        expectSameBothWays(text);
    }
}

TEST(MixSectionsText, EveryShapeOfASectionReadsAsTheMapReadersReadIt)
{
    const std::string cases[] = {
        // the engine's shape, and lists that are empty or absent
        "[" + section() + "," + section() + "]",
        "[]",
        "[ ]",
        "null",
        R"("not a list")",
        "{}",
        // keys the readers do not know, holding any value, at every level
        "[" + section(R"(,"extra":{"a":[1,{"b":null}],"c":"d"})", R"(,"extra":[[],{}],"more":-1e3)") + "]",
        // a repeated key: the last one counts, whatever the first was
        "[" + section(R"(,"text":"second","clip_id":"v2","words":null,"lane":null)", R"(,"bpm":99,"main_vocal_lines":[])") + "]",
        "[" + section(R"(,"start_downbeat":"late")") + "]",
        "[" + section("", R"(,"main_vocal_lines":null)") + "]",
        // numbers of every kind where a number goes
        "[" + section(R"(,"start_downbeat":-0.0,"end_downbeat":18446744073709551615,"word_quality":1e-7)") + "]",
        "[" + section(R"(,"line_index":2.9,"core_start_downbeat":0.1234567890123456)") + "]",
        // values of the wrong type, nulls where a value is required, required keys missing
        "[" + section(R"(,"clip_id":null)") + "]",
        "[" + section(R"(,"text":7)") + "]",
        "[" + section(R"(,"words":{"s":1})") + "]",
        "[" + section(R"(,"words":[{"s":1}])") + "]",
        "[" + section(R"(,"words":[[1,2]])") + "]",
        "[" + section(R"(,"words":[{"s":1,"e":2,"c":"x"}])") + "]",
        "[" + section(R"(,"lane":["main"])") + "]",
        "[" + section(R"(,"line_index":"3")") + "]",
        "[" + section("", R"(,"is_transition":1)") + "]",
        "[" + section("", R"(,"compseg_index":null)") + "]",
        "[" + section("", R"(,"seam":[])") + "]",
        "[" + section("", R"(,"secondary_mains":[{"to_clip_id":"s"}])") + "]",
        R"([{"start_downbeat":0}])",
        "[1]",
        "[" + section() + ",\"x\"]",
        // cue words and flags that do not fit together, or are not cue values
        "[" + section(R"(,"on":"yes")") + "]",
        "[" + section(R"(,"on":null,"chosen":null,"effective_cue":"sideways")") + "]",
        "[" + section(R"(,"chosen":true,"on":{})") + "]",
        "[" + section(R"(,"lane":"line","on":true,"chosen":false)") + "]",
        "[" + section(R"(,"line_on":"no")") + "]",
        "[" + section(R"(,"line_on":null,"line_effective_cue":"lit")") + "]",
        "[" + section(R"(,"line_effective_cue":3)") + "]",
        // a bad section before a good one, and one after a bad one that is not even well-formed
        "[" + section(R"(,"text":null)") + "," + section() + "]",
        "[" + section(R"(,"text":null)") + ",{\"a\":}]",
        // not JSON: the frame fails as it did
        "[" + section(R"(,"text":"unterminated)") + "]",
        "[" + section() + ",]",
        "[" + section() + "",
        "[" + section(R"(,"words":[{"s":1,"e":2,}])") + "]",
        "[" + section(R"(,"x":01)") + "]",
        "[" + section(R"(,"text":"\ud800")") + "]",
        "[" + section("", ",\"x\":" + std::string(70, '[') + std::string(70, ']')) + "]",
    };
    for (const auto &segments : cases)
        expectSameBothWays(frameWith(segments));
}

TEST(MixSectionsText, OnlyTheSectionsOfTheFramesMixContentAreTakenAndTheLastOfRepeatedKeysCounts)
{
    const std::string list = "[" + section() + "]";
    const std::string frames[] = {
        // sections elsewhere stay in the frame
        R"({"segments":)" + list + "}",
        R"({"other":{"segments":)" + list + "}}",
        R"({"mix_content":{"inner":{"segments":)" + list + "}}}",
        R"({"mix_content":[{"segments":)" + list + "}]}",
        R"([{"mix_content":{"segments":)" + list + "}}]",
        // a repeated map or list: whichever came last is the one the store gets
        R"({"mix_content":{"segments":)" + list + R"(},"mix_content":{"mix_name":"second"}})",
        R"({"mix_content":{"segments":)" + list + R"(,"segments":"replaced"}})",
        R"({"mix_content":{"segments":"first","segments":)" + list + "}}",
        R"({"mix_content":{"segments":)" + list + R"(,"segments":[]}})",
    };
    for (const auto &frame : frames)
        expectSameBothWays(frame);
}

TEST(MixSectionsText, DamagedViewsReadAsTheMapReadersReadThem)
{
    // The small view with bytes cut, changed or dropped anywhere: each form reads the same both ways.
    const std::string view = readSharedFixture("mix/small-mix-4.json");
    ASSERT_FALSE(view.empty());
    std::mt19937_64 random(1447);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const char damage[] = {'"', '\\', ',', ':', '}', ']', '{', '[', '-', '.', 'e', '0', 'n', ' ', '\x80'};
    const auto sectionsAt = view.find("\"segments\":");
    ASSERT_NE(sectionsAt, std::string::npos);
    for (int round = 0; round < 300; ++round) {
        std::string text = view;
        // Most damage lands among the sections, where the reader works.
        const std::size_t at = sectionsAt + pick(view.size() - sectionsAt);
        switch (round % 3) {
        case 0:
            text[at] = damage[pick(sizeof damage)];
            break;
        case 1:
            text.erase(at, 1 + pick(8));
            break;
        default:
            text.resize(at);
            break;
        }
        expectSameBothWays(text);
    }
}

TEST(MixSectionsText, ALineKeptAloneOutlivesItsView)
{
    // The lines of a list share one block: a line a reader keeps must keep its block.
    MixSegmentsClaim claim;
    ASSERT_TRUE(parseJsonFast(frameWith("[" + section() + "]"), {}, &claim));
    auto sections = claim.take();
    ASSERT_TRUE(sections && *sections);
    VocalLinePtr kept = (**sections)->front()->mainVocalLines.front();
    sections.reset();
    EXPECT_EQ(kept->text, "Café \"night\" é");
    ASSERT_EQ(kept->words.size(), 2u);
    EXPECT_EQ(kept->words[1].c, 0.0);
}
