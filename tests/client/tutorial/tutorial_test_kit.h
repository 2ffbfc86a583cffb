#pragma once

#include "kit/preferences.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

/// A controller on virtual time over real mix stores and a temporary preference file, with anchors
/// as plain rectangles the test sets.
struct TutorialRig
{
    AppLogCapture log;
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("tutorial.ini"))};
    VirtualClock clock;
    MixStore mix{clock};
    MixStatusStore status{clock};
    std::map<QString, QRectF> anchorRects;
    std::unique_ptr<TutorialController> tutorial;

    TutorialRig() { mix.setWsStatus(LinkStatus::Connected); }

    /// A new controller on the same preferences, loaded, with every anchor id registered.
    TutorialController &launch(TutorialController::LaunchTipsReader launchTips = {})
    {
        if (tutorial)
            tutorial->dispose();
        tutorial = std::make_unique<TutorialController>(
            TutorialController::Inputs{&status, &mix, nullptr, nullptr, &preferences, std::move(launchTips)}, clock);
        for (const TutorialMoment &m : tutorialMoments())
            tutorial->registerAnchor(m.id, [this, id = m.id]() -> std::optional<QRectF> {
                const auto it = anchorRects.find(id);
                return it == anchorRects.end() ? std::nullopt : std::optional<QRectF>(it->second);
            });
        auto loading = tutorial->load();
        QCoro::waitFor(std::move(loading));
        settle();
        return *tutorial;
    }

    void anchor(const QString &id) { anchorRects[id] = QRectF(10, 10, 100, 40); }
    void playAsHost()
    {
        mix.setConnectionClass(ConnectionClass::Host);
        mix.setEnginePlaying(true);
    }
    /// Runs the queued evaluations (anchor changes coalesce into one).
    void settle() { QCoreApplication::processEvents(); }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
    /// A store change, which makes the controller evaluate.
    void poke() { emit status.changed(); }
    [[nodiscard]] QString visible() const
    {
        return tutorial && tutorial->visibleMoment() ? tutorial->visibleMoment()->id : QString();
    }
    [[nodiscard]] QStringList lines() const
    {
        QStringList out;
        for (const json::object &r : log.records("tutorial"))
        {
            const std::string_view summary = jsonString(r, "summary").value_or("");
            out << QString::fromUtf8(summary.data(), static_cast<qsizetype>(summary.size()));
        }
        return out;
    }
};
