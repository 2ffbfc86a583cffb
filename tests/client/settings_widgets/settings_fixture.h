#pragma once

#include "client/mix_widgets/mix_widget_fixture.h"
#include "state/library/processing_posture_store.h"
#include "state/tips_switch.h"
#include "support/widgets/recording_fakes.h"
#include "widgets/settings/settings_context.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <string>
#include <vector>

/// This device's tips switch as a test sets and reads it.
class FakeTips final : public TipsSwitch
{
public:
    bool on = true;
    std::vector<bool> asked;
    [[nodiscard]] bool tipsEnabled() const override { return on; }
    void setTipsEnabled(bool enabled) override
    {
        asked.push_back(enabled);
        if (enabled == on)
            return;
        on = enabled;
        emit changed();
    }
};

/// The settings screens over the real link on a fake connection and virtual time.
class SettingsWidgetTest : public MixWidgetTest
{
protected:
    [[nodiscard]] SettingsContext context()
    {
        SettingsContext c;
        c.stores = t.stores();
        c.stores.tips = &tips;
        c.stores.processingPosture = &posture;
        c.hostScope = &t.hostScope();
        c.link = &link;
        c.preferences = &t.preferences();
        c.clock = &t.clock();
        c.detectAddresses = [this] { return addresses; };
        c.copy = clipboard.copier();
        return c;
    }

    [[nodiscard]] QString text(const QString &key) const
    {
        auto *label = ui.findAs<QLabel>(key);
        return label ? label->text() : QString();
    }
    [[nodiscard]] QSlider *slider(const QString &key) const { return ui.findAs<QSlider>(key); }
    [[nodiscard]] QCheckBox *toggle(const QString &key) const { return ui.findAs<QCheckBox>(key); }

    /// A click on the switch's box (a wide switch takes clicks only on its box and label).
    void flip(const QString &key)
    {
        QCheckBox *box = toggle(key);
        ASSERT_TRUE(box);
        ui.click(box, QPoint(8, box->height() / 2));
    }
    /// A drag of the slider that ends at `position`.
    static void dragTo(QSlider *s, int position)
    {
        s->setSliderDown(true);
        s->setSliderPosition(position);
        s->setSliderDown(false);
        WidgetHarness::flush();
    }

    /// Answers the latest frame of `action`; "success" unless `fields` name another status.
    void answer(const std::string &action, json::object fields)
    {
        if (!fields.contains("status"))
            fields["status"] = "success";
        reply(transport, action, std::move(fields));
    }

    [[nodiscard]] std::size_t sentCount(const std::string &action) const
    {
        return transport ? transport->sentFrames(action).size() : 0;
    }

    FakeTips tips;
    ProcessingPostureStore posture{t.hostScope(),
                                   PostureCalls{.read = [this] { return link.getProcessingPosture(); },
                                                .write = [this](PostureCalls::Levers levers) {
                                                    return link.setProcessingPosture({levers.pinMainOnly,
                                                                                      levers.idleProcessingEnabled,
                                                                                      levers.processAllAsap});
                                                }}};
    FakeClipboard clipboard;
    QList<HostLanAddress> addresses{{QStringLiteral("192.168.1.20"), QStringLiteral("en0")}};
    FakeLinkTransport *transport = nullptr;
};
