/*
 * Builds mix segments and vocal lines for table-driven tests in one chained expression. Each
 * builder fills a plain record through setters that return the builder itself, and turns into a
 * shared pointer where one is expected, so built lines can be passed straight into a segment. The
 * setters hand back a reference, so a chain begun on a temporary must be converted or copied
 * within the same statement.
 */
#pragma once

#include "models/mix/mix_segment.h"

#include <memory>
#include <string>

// Small builders of timeline records for the roll's tables.
struct LineBuilder
{
    VocalLineView v;

    // A fresh line has no reference, line index or cue set here; tests add just what their rule
    // depends on, since a missing reference is itself a case.
    LineBuilder(std::string clip, double start, double end)
    {
        v.clipId = std::move(clip);
        v.startDownbeat = start;
        v.endDownbeat = end;
        v.text = "la la";
    }
    LineBuilder &lane(std::string l)
    {
        v.lane = std::move(l);
        return *this;
    }
    LineBuilder &ref(std::string r)
    {
        v.segrefId = std::move(r);
        return *this;
    }
    LineBuilder &cue(CueState s)
    {
        v.cueState = s;
        return *this;
    }
    LineBuilder &lineCue(CueState s)
    {
        v.lineCueState = s;
        return *this;
    }
    LineBuilder &index(int i)
    {
        v.lineIndex = i;
        return *this;
    }
    LineBuilder &text(std::string t)
    {
        v.text = std::move(t);
        return *this;
    }
    LineBuilder &words(std::vector<WordTiming> w, double quality)
    {
        v.words = std::move(w);
        v.wordQuality = quality;
        return *this;
    }
    LineBuilder &core(double s, double e)
    {
        v.coreStartDownbeat = s;
        v.coreEndDownbeat = e;
        return *this;
    }
    LineBuilder &group(std::string g)
    {
        v.cueGroup = std::move(g);
        return *this;
    }
    LineBuilder &half(std::string h)
    {
        v.transitionHalf = std::move(h);
        return *this;
    }
    // Copies the record into a new object at each conversion. Later setter calls do not reach
    // lines already handed out, and converting twice gives two different pointers.
    operator VocalLinePtr() const { return std::make_shared<VocalLineView>(v); } // NOLINT
};

struct SegmentBuilder
{
    MixSegmentView s;

    SegmentBuilder(int index, double start, double length, std::string clip = "main-a")
    {
        s.compsegIndex = index;
        s.startDownbeat = start;
        s.downbeats = length;
        s.instrumentalClipId = std::move(clip);
        s.bpm = 120;
        // The uid is derived from the index, so two segments built with the same index share it
        // although they are separate objects.
        s.compsegUid = "cs-" + std::to_string(index);
    }
    SegmentBuilder &transition(std::string from, std::string to)
    {
        s.isTransition = true;
        s.fromClipId = std::move(from);
        s.toClipId = std::move(to);
        return *this;
    }
    SegmentBuilder &noUid()
    {
        s.compsegUid.reset();
        return *this;
    }
    SegmentBuilder &bpm(double b)
    {
        s.bpm = b;
        return *this;
    }
    SegmentBuilder &mainCue(CueState c)
    {
        s.mainCue = c;
        return *this;
    }
    // Lines are appended in call order, and positions are not checked against the segment's span;
    // some tests place a line outside it on purpose.
    SegmentBuilder &main(VocalLinePtr l)
    {
        s.mainVocalLines.push_back(std::move(l));
        return *this;
    }
    SegmentBuilder &section(VocalLinePtr l)
    {
        s.sectionVocalLines.push_back(std::move(l));
        return *this;
    }
    SegmentBuilder &line(VocalLinePtr l)
    {
        s.lineVocalLines.push_back(std::move(l));
        return *this;
    }
    SegmentBuilder &alt(std::string clip, int originalIndex)
    {
        SecondaryMainView option;
        option.toClipId = std::move(clip);
        option.originalIndex = originalIndex;
        s.secondaryMains.push_back(std::move(option));
        return *this;
    }
    operator MixSegmentPtr() const { return std::make_shared<MixSegmentView>(s); } // NOLINT
};
