/*
 * Puts a piano roll on screen for tests and reads back what it laid out. The constructor fills the
 * mix store from a fixture, show() wires the roll to the stores, the playhead and the fake
 * pictures, and at() moves playback. The lookups go through the pointer that show() sets, so
 * show() has to come before them.
 */
#pragma once

#include "kit/json.h"
#include "kit/observable_value.h"
#include "state/mix/mix_store.h"
#include "state/mix/playhead_controller.h"
#include "support/fixtures.h"
#include "support/manual_ticker.h"
#include "support/widgets/roll_fakes.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/roll/piano_roll.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

/// The `mix_content` of a shared mix fixture, applied to the store.
inline void loadMixFixture(MixStore &store, const std::string &relative)
{
    const std::string text = readSharedFixture(relative);
    ASSERT_FALSE(text.empty()) << relative;
    auto frame = parseJson(text);
    ASSERT_TRUE(frame && frame->is_object());
    const auto *content = jsonObject(frame->get_object(), "mix_content");
    ASSERT_TRUE(content);
    ASSERT_TRUE(store.updateMixContent(*content));
}

inline json::object rollJson(const std::string &text)
{
    // Text that does not parse, or is not an object, becomes an empty object without failing the
    // test.
    auto parsed = parseJson(text);
    return parsed && parsed->is_object() ? parsed->as_object() : json::object();
}

/// A roll over real stores on a virtual clock, driven only through MixStore and the playhead.
class RollView
{
public:
    explicit RollView(const std::string &fixture = "mix/small-mix-4.json") { loadMixFixture(t.mixStore(), fixture); }

    PianoRoll &show(QSize size, const std::function<void(PianoRollInputs &)> &tweak = {})
    {
        PianoRollInputs in;
        in.mixStore = &t.mixStore();
        in.playhead = &playhead;
        in.pictures = &pictures;
        in.expertMode = &t.expertMode();
        // Runs after the defaults are set, so a test can replace or clear an input before the roll
        // is built.
        if (tweak)
            tweak(in);
        roll = new PianoRoll(in);
        harness.show(roll, size);
        return *roll;
    }
    /// The engine reports `downbeat` and the shown playhead lands on it.
    void at(double downbeat, const std::string &extra = {})
    {
        // `extra` is spliced in after the number, so it must start with a comma: at(8,
        // R"(,"x":1)") sends {"current_downbeat":8.000000,"x":1}.
        t.mixStore().updatePlaybackState(rollJson(R"({"current_downbeat":)" + std::to_string(downbeat) + extra + "}"),
                                         t.clock().nowMs(), 0);
        elapsed += std::chrono::seconds(1);
        playhead.onTick(elapsed);
        WidgetHarness::flush();
    }
    [[nodiscard]] const RollA11yNode *node(const QString &key) const
    {
        m_nodes = roll->accessibilityNodes();
        for (const auto &n : m_nodes) {
            if (n.key == key)
                return &n;
        }
        return nullptr;
    }
    [[nodiscard]] const RollA11yNode *nodeStartingWith(const QString &prefix) const
    {
        m_nodes = roll->accessibilityNodes();
        for (const auto &n : m_nodes) {
            if (n.key.startsWith(prefix))
                return &n;
        }
        return nullptr;
    }
    /// The first node in the lane column whose key starts with the prefix, with its roll rect.
    const RollNode *first(const QString &prefix, QRectF *rect = nullptr) const
    {
        const auto found = roll->columnNodes(prefix);
        // `rect` keeps the caller's value when nothing matches.
        if (found.empty())
            return nullptr;
        return roll->find(found.front()->key, rect);
    }

    // Members are destroyed in reverse order, so the harness deletes the roll while the stores,
    // playhead and pictures it was given still exist.
    TestStores t;
    bool tickerActive = false;
    PlayheadController playhead{t.mixStore(), t.clock(), std::make_unique<ManualTicker>(tickerActive)};
    FakePictures pictures;
    WidgetHarness harness;
    PianoRoll *roll = nullptr;
    std::chrono::microseconds elapsed{0};

private:
    // Holds what node() and nodeStartingWith() point into. A call to either replaces it, so
    // earlier pointers become invalid.
    mutable std::vector<RollA11yNode> m_nodes;
};
