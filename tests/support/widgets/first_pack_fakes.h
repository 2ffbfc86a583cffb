#pragma once

#include "support/first_pack_fake.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <vector>

/// A first-pack factory whose controllers are scripted fakes and whose panels are labels named
/// "first-pack-panel" that carry their place; keeps the last controller it made.
class FakeFirstPackFactory
{
public:
    QPointer<FakeFirstPackController> last;
    int made = 0;
    /// Applied to every new controller before it is handed out.
    std::function<void(FakeFirstPackController &)> script;

    [[nodiscard]] FirstPackFactory factory()
    {
        FirstPackFactory f;
        f.makeController = [this](FirstPackActions actions) -> std::unique_ptr<FirstPackController> {
            auto controller = std::make_unique<FakeFirstPackController>(std::move(actions));
            ++made;
            if (script)
                script(*controller);
            last = controller.get();
            return controller;
        };
        f.makePanel = [](FirstPackController &, FirstPackPlace place, bool musicStillComing, QWidget *parent) {
            auto *panel = new QLabel(QStringLiteral("pack panel"), parent);
            panel->setObjectName(QStringLiteral("first-pack-panel"));
            panel->setProperty("place", static_cast<int>(place));
            panel->setProperty("musicStillComing", musicStillComing);
            return static_cast<QWidget *>(panel);
        };
        return f;
    }
};
