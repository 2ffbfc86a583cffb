// A newer mix view is applied in place: the store keeps the records that did not change and the roll
// builds again only what changed. After each edit both must hold exactly what a store and a roll made
// afresh from the same view hold.
#include "support/widgets/roll_view.h"

#include "kit/json_fast_parse.h"
#include "models/mix/mix_content.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Sends a store a series of edited copies of one fixture and checks that updating in place gives
// the same result as starting over. checkEdits() encodes each edited frame to text, applies that
// text to the long-lived store and to a new one, and compares records, directory entries and
// stamps. It then compares the long-lived roll with a new roll over the same long-lived store, as
// text and as pixels. Beyond equal content, records that did not change must keep their address,
// which shows that they were reused and not rebuilt.
json::value smallMix()
{
    auto frame = parseJson(readSharedFixture("mix/small-mix-4.json"));
    return frame ? *frame : json::value();
}

// The reference leads into `frame`, so the frame must outlive it. The two helpers below build on
// this one and share that rule.
json::object &contentOf(json::value &frame)
{
    return frame.as_object()["mix_content"].as_object();
}

json::object &sectionOf(json::value &frame, std::size_t index)
{
    return contentOf(frame)["segments"].as_array().at(index).as_object();
}

json::array &linesOf(json::value &frame, std::size_t section, const char *lane)
{
    return sectionOf(frame, section)[lane].as_array();
}

std::string text(const json::value &value)
{
    return std::string(value.as_string());
}

/// Every time in a section map moved by `by`.
void shiftTimes(json::value &value, double by)
{
    // Walks maps and lists to any depth and changes only members with one of the listed keys. A
    // listed time moves only if it is held as a double; an integer goes to the recursive call,
    // which leaves plain values alone.
    if (auto *map = value.if_object()) {
        for (auto &member : *map) {
            const std::string_view key = member.key();
            if (member.value().is_double()
                && (key == "start_downbeat" || key == "end_downbeat" || key == "core_start_downbeat"
                    || key == "core_end_downbeat" || key == "s" || key == "e"))
                member.value() = member.value().get_double() + by;
            else
                shiftTimes(member.value(), by);
        }
    } else if (auto *list = value.if_array()) {
        for (auto &item : *list)
            shiftTimes(item, by);
    }
}

/// Applies a whole frame as the link does: the sections read straight from the text.
bool applyView(MixStore &store, const std::string &frameText)
{
    // The parser fills the claim while it reads the text, so take() may come only after the parse.
    // The result is false if the text does not parse, is not an object, has no mix content, or the
    // store turns the update down.
    MixSegmentsClaim claim;
    auto frame = parseJsonFast(frameText, {}, &claim);
    if (!frame || !frame->is_object())
        return false;
    const auto *content = jsonObject(frame->get_object(), "mix_content");
    return content && store.updateMixContent(*content, claim.take());
}

QImage paintOf(PianoRoll &roll)
{
    QImage image(roll.size(), QImage::Format_ARGB32_Premultiplied);
    // Clears the uninitialised pixels of the new image, which would otherwise make equal rolls
    // differ.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    roll.paintRoll(painter);
    return image;
}

QStringList describe(const PianoRoll &roll)
{
    QStringList out;
    for (const auto &node : roll.accessibilityNodes())
        out << node.key + QLatin1Char('|') + node.label + QLatin1Char('|') + node.value + QLatin1Char('|') + node.hint;
    for (const RollNode *node : roll.columnNodes(QString())) {
        // Position and size are part of the text, so a kept node that was not moved after an edit
        // shows up even if its words are right.
        const QRectF r = node->rect;
        // arg() applies only to the literal with the numbers. Key and text are joined outside it,
        // so a "%1" inside a song line is not taken for a place marker.
        out << node->key + QStringLiteral(" %1,%2 %3x%4 ").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                   + node->text;
    }
    // The two layers drawn apart from the column are described by key, clip and text, without
    // their rectangles.
    for (const RollNode *layer : {&roll.stickyArtLayer(), &roll.lyricsOverArtLayer()}) {
        std::vector<const RollNode *> nodes;
        layer->collect(QString(), nodes);
        for (const RollNode *node : nodes)
            out << node->key + QLatin1Char(' ') + QString::fromStdString(node->clipId) + node->text;
    }
    return out;
}

struct Edit
{
    const char *name;
    /// The view the engine sends next, made from the fixture as sent.
    std::function<void(json::value &frame)> change;
};

// Each edit starts from the untouched fixture, while the long-lived store still holds the view of
// the edit before. So a step undoes the previous change and makes its own at once, and the step
// that changes nothing brings back the fixture. Adding, removing or moving an entry changes what
// its neighbours test.
const std::vector<Edit> &edits()
{
    static const std::vector<Edit> table = {
        {"a swap of a section unit", [](json::value &f) {
             for (auto &line : linesOf(f, 3, "section_vocal_lines")) {
                 if (text(line.as_object()["segref_id"]) == "sr-330e87831d")
                     line.as_object()["clip_id"] = "restless-avenue-a300d49225d0";
             }
         }},
        {"its undo", [](json::value &) {}},
        {"a switch of a main song", [](json::value &f) {
             json::object &section = sectionOf(f, 1);
             auto &alternative = section["secondary_mains"].as_array().at(0).as_object();
             // Has to be a copy: the next line overwrites the value, and the old main clip then
             // becomes the alternative, so the two ids trade places.
             const json::value was = section["instrumental_clip_id"];
             section["instrumental_clip_id"] = alternative["to_clip_id"];
             alternative["to_clip_id"] = was;
         }},
        {"a dismissal", [](json::value &f) {
             auto &lines = linesOf(f, 0, "section_vocal_lines");
             // The remaining lines are copied into a new list, which replaces the old one only
             // after the loop, so the list is not changed while it is being walked.
             json::array left;
             for (const auto &line : lines) {
                 if (text(line.as_object().at("segref_id")) != "sr-9f71ec1fe4")
                     left.push_back(line);
             }
             lines = std::move(left);
         }},
        {"an extension", [](json::value &f) {
             auto &lines = linesOf(f, 3, "line_vocal_lines");
             auto &last = lines.at(lines.size() - 1).as_object();
             // to_number accepts an integer as well as a double. An end of 12 would become 12.25.
             last["end_downbeat"] = last["end_downbeat"].to_number<double>() + 0.25;
         }},
        {"a new mix", [](json::value &f) {
             // Gives each section and line a new id and each line a new text, while times and
             // clips stay. Nothing can pass as the old record, though everything sits in the same
             // place.
             for (auto &item : contentOf(f)["segments"].as_array()) {
                 json::object &section = item.as_object();
                 section["compseg_uid"] = text(section["compseg_uid"]) + "-new";
                 for (const char *lane : {"main_vocal_lines", "section_vocal_lines", "line_vocal_lines"}) {
                     for (auto &line : section[lane].as_array()) {
                         json::object &map = line.as_object();
                         map["segref_id"] = text(map["segref_id"]) + "-new";
                         map["text"] = text(map["text"]) + " again";
                     }
                 }
             }
         }},
        {"a section added at the end", [](json::value &f) {
             // A copy of the fourth section, not a reference: adding to the array at the end may
             // move its storage.
             json::value next = sectionOf(f, 3);
             json::object &section = next.as_object();
             shiftTimes(next, 16.0);
             // Written outright, so the start is 56.0 whether or not the shift above found a
             // double there.
             section["start_downbeat"] = 56.0;
             section["compseg_index"] = 4;
             // The section and its lines need ids of their own, or they would share them with the
             // section they were copied from.
             section["compseg_uid"] = text(section["compseg_uid"]) + "-next";
             for (const char *lane : {"main_vocal_lines", "section_vocal_lines", "line_vocal_lines"}) {
                 for (auto &line : section[lane].as_array())
                     line.as_object()["segref_id"] = text(line.as_object()["segref_id"]) + "-next";
             }
             contentOf(f)["segments"].as_array().push_back(std::move(next));
         }},
        {"a directory entry changed", [](json::value &f) {
             contentOf(f)["clip_directory"].as_object()["hollow-harbour-21debe6183ef"].as_object()["title"]
                 = "Hollow Harbour (Live)";
         }},
    };
    return table;
}

// Compares by content, not by address, since the two stores each built their own records. The size
// is asserted first so that the loop cannot index past the shorter list.
void expectSameRecords(const MixStore &kept, const MixStore &fresh)
{
    const MixSegmentList &a = *kept.segments();
    const MixSegmentList &b = *fresh.segments();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(sameSectionContent(*a[i], *b[i])) << "section " << i;
    EXPECT_EQ(kept.clipDirectorySize(), fresh.clipDirectorySize());
}

/// Sections and lines equal to the view before stay the records the store held.
void expectKeptWhereUnchanged(const MixSegments &before, const MixSegments &after)
{
    // Sections are matched by position, and only as far as both lists reach; a section added at
    // the end has nothing to be compared with.
    for (std::size_t i = 0; i < after->size() && i < before->size(); ++i) {
        const MixSegmentView &was = *(*before)[i];
        const MixSegmentView &now = *(*after)[i];
        if (sameSectionContent(was, now)) {
            // Equal content must also mean the same address. An equal record at another address
            // was built again for nothing.
            EXPECT_EQ(&was, &now) << "section " << i << " was built again";
            continue;
        }
        for (const auto &[old, next] : {std::pair{&was.sectionVocalLines, &now.sectionVocalLines},
                                        std::pair{&was.lineVocalLines, &now.lineVocalLines},
                                        std::pair{&was.mainVocalLines, &now.mainVocalLines}}) {
            // In a changed section the lines are matched by index too. If A is dropped from A, B,
            // C, then A meets B and B meets C; those pairs differ, so no claim is made about them.
            for (std::size_t k = 0; k < old->size() && k < next->size(); ++k) {
                if (*(*old)[k] == *(*next)[k]) {
                    EXPECT_EQ((*old)[k], (*next)[k]) << "section " << i << " line " << k << " was built again";
                }
            }
        }
    }
}

void checkEdits(bool cueMode)
{
    RollView v;
    MixStore &store = v.t.mixStore();
    store.setWsStatus(LinkStatus::Connected);
    store.setCueMode(cueMode);
    store.setEnginePlaying(true);
    PianoRoll &kept = v.show(QSize(1200, 350));
    v.at(41.0);
    for (const Edit &edit : edits()) {
        SCOPED_TRACE(edit.name);
        json::value frame = smallMix();
        edit.change(frame);
        const std::string view = encodeJson(frame);
        // The old list is held across the update so that its records can be compared by address
        // with the new ones.
        const MixSegments before = store.segments();
        const std::uint64_t stampBefore = store.clipDirectoryStamp("hollow-harbour-21debe6183ef");
        const std::uint64_t otherStampBefore = store.clipDirectoryStamp("distant-letter-7a1de3f6cac4");
        ASSERT_TRUE(applyView(store, view));
        WidgetHarness::flush();

        MixStore fresh(v.t.clock());
        // Both stores read the very same text, so a difference can only come from what the
        // long-lived store held before.
        ASSERT_TRUE(applyView(fresh, view));
        expectSameRecords(store, fresh);
        expectKeptWhereUnchanged(before, store.segments());
        const json::object &sent = contentOf(frame)["clip_directory"].as_object();
        // Looks for each entry that was sent. An entry left over from an earlier view is not seen
        // here but in the directory size compared by expectSameRecords().
        for (const auto &entry : sent) {
            const json::object *keptEntry = store.clipDirectoryEntry(std::string(entry.key()));
            ASSERT_TRUE(keptEntry) << std::string(entry.key());
            EXPECT_EQ(*keptEntry, entry.value().as_object()) << std::string(entry.key());
        }
        // Tied to the edit's name in the table, so the two strings must change together. It also
        // relies on that edit being the last: one placed after it would send the old title again,
        // which is a change of the entry as well.
        const bool renamed = std::string_view(edit.name) == "a directory entry changed";
        EXPECT_EQ(store.clipDirectoryStamp("hollow-harbour-21debe6183ef") != stampBefore, renamed);
        // The stamp of an entry that no edit touches must stay put through all the steps.
        EXPECT_EQ(store.clipDirectoryStamp("distant-letter-7a1de3f6cac4"), otherStampBefore);

        PianoRollInputs in;
        // The new roll reads the long-lived store, not `fresh`. The stores were compared above, so
        // a difference from here on belongs to the roll.
        in.mixStore = &store;
        in.playhead = &v.playhead;
        in.pictures = &v.pictures;
        in.expertMode = &v.t.expertMode();
        auto *scratch = new PianoRoll(in);
        WidgetHarness harness;
        harness.show(scratch, kept.size());
        EXPECT_EQ(describe(kept), describe(*scratch));
        EXPECT_TRUE(paintOf(kept) == paintOf(*scratch));
    }
}

} // namespace

TEST(RollViewEdits, LanePickingRollAndStoreMatchOnesMadeAfreshAfterEachEdit)
{
    checkEdits(false);
}

TEST(RollViewEdits, CueModeRollAndStoreMatchOnesMadeAfreshAfterEachEdit)
{
    checkEdits(true);
}
