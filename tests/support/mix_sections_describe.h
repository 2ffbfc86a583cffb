/*
 * Turns mix sections and whole content frames into plain text, and runs one frame text through two
 * parsing routes so that their results can be compared as strings. The describe functions nest: a
 * frame writes its sections, a section its vocal lines, and they share one stream and its number
 * format. readBothWays parses the text once with parseJson and once with parseJsonFast plus a
 * claim that may collect the sections, passes both contents to readMixContent and describes each
 * outcome. What is left of the two JSON contents is then compared directly.
 */
#pragma once

#include "models/mix/mix_content.h"

#include <ostream>
#include <sstream>
#include <string>

// Every field of the section records as text, reals to the last bit, so that two readings of one view
// can be compared whole.

namespace mix_sections_describe {

// Pairs come out in the container's own order, and reals take the precision the caller has set on
// the stream.
inline void describeNumbers(std::ostream &out, const NamedNumbers &numbers)
{
    for (const auto &[name, value] : numbers)
        out << name << '=' << value << ',';
}

template<class T>
inline void describeOptional(std::ostream &out, const char *name, const std::optional<T> &value)
{
    // An empty optional is spelled out, so a missing lane reads "lane=absent;" and cannot be
    // mistaken for a lane of zero, "lane=0;".
    out << name << '=';
    if (value)
        out << *value;
    else
        out << "absent";
    out << ';';
}

inline void describeLine(std::ostream &out, const VocalLineView &l)
{
    out << "line{" << l.clipId << ';' << l.text << ';' << l.startDownbeat << ';' << l.endDownbeat << ";words=";
    for (const auto &w : l.words)
        out << w.start << '/' << w.end << '/' << w.c << ',';
    out << ';' << l.wordQuality << ';';
    describeOptional(out, "lane", l.lane);
    describeOptional(out, "segref", l.segrefId);
    describeOptional(out, "index", l.lineIndex);
    describeOptional(out, "source", l.wordSource);
    out << "cue=" << static_cast<int>(l.cueState) << ';';
    describeOptional(out, "coreStart", l.coreStartDownbeat);
    describeOptional(out, "coreEnd", l.coreEndDownbeat);
    describeOptional(out, "group", l.cueGroup);
    describeOptional(out, "half", l.transitionHalf);
    // A missing line cue is written as -1, a present one as its enumerator's number.
    out << "lineCue=" << (l.lineCueState ? static_cast<int>(*l.lineCueState) : -1) << "}\n";
}

/// Every field of every record, reals to the last bit.
inline std::string describe(const MixSegmentList &sections)
{
    std::ostringstream out;
    // Seventeen significant digits tell any two different finite doubles apart: 0.1 is written as
    // 0.10000000000000001. The setting stays on the stream for the nested helpers.
    out.precision(17);
    for (const auto &s : sections) {
        // Elements are dereferenced unchecked, so the list must not hold a null section.
        out << "section{" << s->startDownbeat << ';' << s->downbeats << ';' << s->instrumentalClipId << ';'
            << s->isTransition << ';' << s->bpm << ';';
        describeOptional(out, "from", s->fromClipId);
        describeOptional(out, "to", s->toClipId);
        describeOptional(out, "fromBpm", s->fromBpm);
        describeOptional(out, "toBpm", s->toBpm);
        out << s->compsegIndex << ';';
        describeOptional(out, "type", s->segmentType);
        for (const auto &m : s->secondaryMains) {
            out << "secondary{" << m.toClipId << ';' << m.isTransition << ';' << m.originalIndex << ';';
            describeOptional(out, "rating", m.baseRating);
            describeOptional(out, "index", m.toSegmentIndex);
            describeOptional(out, "count", m.toSegmentCount);
            out << '}';
        }
        // Each list gets its own brackets even when empty, so a line that moves from one list to
        // another changes the text.
        for (const auto *list : {&s->mainVocalLines, &s->sectionVocalLines, &s->lineVocalLines}) {
            out << "lines[\n";
            for (const auto &l : *list)
                describeLine(out, *l);
            out << "]\n";
        }
        for (const auto &r : s->rejectedVocalSegments)
            out << "rejected{" << r.clipId << ';' << r.segmentIndex << '}';
        // A section without a seam writes nothing here, while a seam with no ratings still writes
        // its braces.
        if (s->seam) {
            out << "seam{";
            describeNumbers(out, s->seam->ratings);
            out << ';' << s->seam->baseRating << ';' << s->seam->rated << ';';
            describeNumbers(out, s->seam->thresholds);
            out << '}';
        }
        out << "mainCue=" << static_cast<int>(s->mainCue) << ';';
        describeOptional(out, "uid", s->compsegUid);
        out << "}\n";
    }
    return out.str();
}

inline std::string describe(const MixContentFrame &frame)
{
    std::string out;
    // A missing list gives "no sections", whereas a present but empty one adds no text, which
    // keeps the two cases distinct.
    if (frame.segments)
        out += describe(**frame.segments);
    else
        out += "no sections\n";
    out += "cueMode=" + std::string(frame.cueMode ? (*frame.cueMode ? "true" : "false") : "absent") + "\n";
    if (frame.error)
        out += "error: " + frame.error->text() + "\n";
    return out;
}

/// A frame read both ways: parsed whole and read by the map readers, and with its sections read from
/// the text while it is parsed.
struct BothWays
{
    bool parsedWhole = false;
    bool parsedFast = false;
    std::string whole; // what the store is given, described; empty without a mix content map
    std::string fast;
    // Stays true when either parse fails, so it means something only once both parsed flags are
    // known to be true.
    bool sameRest = true; // the frames agree on everything but the sections taken
};

inline BothWays readBothWays(const std::string &frameText)
{
    BothWays read;
    const auto general = parseJson(frameText);
    MixSegmentsClaim claim;
    const auto fast = parseJsonFast(frameText, {}, &claim);
    auto sections = claim.take();
    read.parsedWhole = bool(general);
    read.parsedFast = bool(fast);
    if (!general || !fast)
        return read;
    const auto *generalContent = general->is_object() ? jsonObject(general->get_object(), "mix_content") : nullptr;
    const auto *fastContent = fast->is_object() ? jsonObject(fast->get_object(), "mix_content") : nullptr;
    // Without the map on both sides there is nothing to describe. The readings then agree only if
    // both lack it, no sections were claimed and the two documents are equal as a whole.
    if (!generalContent || !fastContent) {
        read.sameRest = !generalContent && !fastContent && !sections && *general == *fast;
        return read;
    }
    const bool taken = sections.has_value();
    read.whole = describe(readMixContent(*generalContent));
    read.fast = describe(readMixContent(*fastContent, std::move(sections)));
    // Copies, because the contents point into the parsed documents and are const, while the key
    // below has to be erased.
    json::object generalRest = *generalContent;
    json::object fastRest = *fastContent;
    // Claimed sections are already covered by the two descriptions, so the key is dropped from
    // both sides. With nothing claimed it stays in and is compared as JSON.
    if (taken) {
        generalRest.erase("segments");
        fastRest.erase("segments");
    }
    // The remaining content is compared by value, the enclosing frame by its number of keys.
    read.sameRest = fastRest == generalRest && fast->get_object().size() == general->get_object().size();
    return read;
}

} // namespace mix_sections_describe
