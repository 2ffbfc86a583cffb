#pragma once

#include "client/mix_widgets/mix_widget_fixture.h"
#include "kit/fatal_handler.h"
#include "main/library_wiring.h"
#include "state/deck/mix_start_intent.h"
#include "state/library/playlist_store.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/mix_launcher/mix_launcher.h"

#include <QLabel>
#include <QPushButton>

/// The launcher over the real link and playlist store on fake connections: a page with one mix
/// button under the window's overlay, and the shell's launcher recording the tabs it selects.
class LauncherTest : public MixWidgetTest
{
protected:
    PlaylistStore playlists{t.hostScope(), t.clock(), playlistCallsOver([this] { return &link; })};
    MixStartIntent intent{t.mixStatus()};
    /// What the intent's play step answers, and how often it ran.
    std::optional<bool> playAnswer = true;
    int playAsks = 0;
    QStringList tabs;
    FakeLinkTransport *transport = nullptr;

    LauncherTest()
    {
        MixStartLinkCalls calls;
        calls.playWhenMixReady = [this](PlayWhenReadyAsk) -> QCoro::Task<bool> {
            ++playAsks;
            co_return playAnswer.value_or(false);
        };
        intent.setLinkCalls(std::move(calls));
    }

    enum class Status { None, Known };
    [[nodiscard]] MixScreens launchScreens(Status status = Status::Known, bool withIntent = true)
    {
        MixScreens s = screens();
        s.stores.playlists = &playlists;
        if (status == Status::None)
            s.stores.mixStatus = nullptr;
        s.stores.mixStartIntent = withIntent ? &intent : nullptr;
        return s;
    }

    /// A status as "get_mix_status" reports it.
    void setStatus(bool running, int sections, bool playing, const char *name = "Road Trip")
    {
        json::object reply{{"status", "success"}, {"mix_name", name}, {"compseg_count", sections}};
        reply["generation"] = json::object{{"mix_running", running}};
        reply["playback"] = json::object{{"is_playing", playing}};
        t.mixStatus().applyFromWire(reply);
    }

    MixButton *showButton(MixButtonConfig config, MixScreens s)
    {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *button = new MixButton(std::move(s), std::move(config), page);
        button->setObjectName(QStringLiteral("mix_button"));
        column->addWidget(button);
        column->addStretch(1);
        QWidget *root = showInWindow(page);
        new MixLauncher([this](const QString &label) { tabs << label; }, root);
        return button;
    }

    /// Answers the latest lane write with success (or the given reply).
    void answerLane(const char *replyJson = R"({"status":"success","applied":true})")
    {
        reply(transport, "set_playlists", object(replyJson));
    }

    [[nodiscard]] std::vector<json::object> lanesWritten() const { return transport->sentFrames("set_playlists"); }

    [[nodiscard]] static QStringList texts(const json::value &list)
    {
        QStringList out;
        for (const json::value &v : list.as_array())
            out << QString::fromUtf8(v.as_string().data(), static_cast<qsizetype>(v.as_string().size()));
        return out;
    }

    [[nodiscard]] bool sheetShown(const QString &key) const { return ui.shows(key); }
    void tapSheet(const QString &key) { ui.click(ui.find(key)); }
};
