// The settings rows that write to the engine against every answer that is not a plain success: an
// engine error, a refusal, a busy host and a malformed reply, over the real link and the stand-in
// engine on loopback. Each write ends in its sentence, the row shows the value it had, and the same
// control writes again afterwards.
#include "reply_kinds.h"
#include "screen_over_loopback.h"

#include "main/settings_rules.h"
#include "widgets/settings/engine_rows.h"

#include <QAbstractButton>
#include <QAbstractSlider>

#include <string>
#include <vector>

namespace {

/// One row: the action its control writes with, whether the control is a slider (moved one step by
/// a key) or a switch (clicked), what it shows of the engine's value, and the sentence of a write
/// that failed: the busy host's and any other's.
struct Row
{
    const char *name;
    std::string action;
    const char *key;
    bool slider;
    int engineValue;
    const char *busy;
    const char *otherwise;
};

const std::vector<Row> &rows()
{
    static const std::vector<Row> table{
        {"ContentFilter", "set_content_filter_strength", "content-filter-slider", true, 5,
         "Couldn't update the content filter because the host is busy. Try again in a moment.",
         "Couldn't update the content filter. Try again."},
        {"Variety", "set_variety", "variety-slider", true, 8,
         "Couldn't update the variety setting. The host is busy. Try again in a moment.",
         "Couldn't update the variety setting. Try again."},
        {"MixQuality", "set_mix_quality", "mix-quality-slider", true, 2,
         "Couldn't update mix quality because the host is busy. Try again in a moment.",
         "Couldn't update mix quality. Try again."},
        {"MasterGain", "set_master_gain", "master-gain-slider", true, 60,
         "Couldn't update master volume because the host is busy. Try again in a moment.",
         "Couldn't update master volume. Try again."},
        {"PreferEnglish", "set_prefer_english", "prefer-english-switch", false, 1,
         "Couldn't save the language preference. The host is busy. Try again in a moment.",
         "Couldn't save the language preference. Try again."},
    };
    return table;
}

class SettingsRepliesTest : public ScreenOverLoopback
{
protected:
    void showRows()
    {
        SettingsContext c;
        c.stores = stores;
        c.hostScope = &t.hostScope();
        c.link = &link;
        c.preferences = &t.preferences();
        c.clock = &t.clock();
        show(new EngineRowsGroup(c), QSize(600, 1200));
    }

    /// The control once the row has read its value and takes a change.
    QWidget *ready(const Row &row)
    {
        QWidget *control = ui.find(QString::fromLatin1(row.key));
        EXPECT_NE(control, nullptr);
        if (!control)
            return nullptr;
        EXPECT_TRUE(waitUntil([&] { return control->isVisible() && control->isEnabled(); })) << row.key;
        return control;
    }

    /// What the control shows: the slider's position or the switch's state.
    [[nodiscard]] static int shown(const Row &row, QWidget *control)
    {
        if (row.slider)
            return qobject_cast<QAbstractSlider *>(control)->value();
        return qobject_cast<QAbstractButton *>(control)->isChecked() ? 1 : 0;
    }

    void change(const Row &row, QWidget *control)
    {
        if (row.slider) {
            auto *slider = qobject_cast<QAbstractSlider *>(control);
            slider->setFocus();
            ui.key(slider, slider->value() < slider->maximum() ? Qt::Key_Right : Qt::Key_Left);
        } else {
            ui.click(control, QPoint(8, control->height() / 2));
        }
    }
};

TEST_P(SettingsRepliesTest, EndsInItsSentenceAndShowsTheEnginesValue)
{
    const auto [index, reply] = GetParam();
    const Row &row = rows().at(static_cast<std::size_t>(index));
    showRows();
    QWidget *control = ready(row);
    ASSERT_NE(control, nullptr);

    answerAlways(row.action, answerOf(reply, "bad_request"));
    change(row, control);
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames(row.action).empty(); })) << row.action;
    const QString expected = QString::fromUtf8(reply == Reply::Busy ? row.busy : row.otherwise);
    ASSERT_TRUE(waitUntil([&] { return barText() == expected; })) << "shown: " << barText().toStdString();
    // A write the engine did not take leaves the engine's value on show.
    EXPECT_TRUE(waitUntil([&] { return control->isEnabled() && shown(row, control) == row.engineValue; }))
        << shown(row, control);
    EXPECT_TRUE(link.isConnected());

    const std::size_t sent = engine.receivedFrames(row.action).size();
    change(row, control);
    ASSERT_TRUE(waitWhileTimePasses([&] { return engine.receivedFrames(row.action).size() > sent; }))
        << row.action << " not sent again";
    ASSERT_TRUE(waitUntil([&] { return control->isEnabled(); }));
}

INSTANTIATE_TEST_SUITE_P(EveryRowAndAnswer, SettingsRepliesTest, everyRowAndReply(rows()),
                         namedByRowAndReply(&rows));

} // namespace
