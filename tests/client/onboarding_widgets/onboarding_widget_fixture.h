#pragma once

#include "client/mix_widgets/mix_widget_fixture.h"
#include "kit/folder_picker.h"
#include "kit/one_shot.h"
#include "state/library/scan_library_store.h"
#include "support/widgets/first_pack_fakes.h"
#include "support/widgets/recording_fakes.h"
#include "widgets/onboarding/onboarding_wizard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

/// A folder picker that answers what the test scripts, and counts its openings.
class FakeFolderPicker : public FolderPicker
{
public:
    FolderPickOutcome answer;
    int opened = 0;
    QString lastStart;

    QCoro::Task<FolderPickOutcome> pickFolder(QString startFolder) override
    {
        ++opened;
        lastStart = startFolder;
        co_return answer;
    }
};

/// The onboarding screens over the real link on a fake connection: the scan store is wired to the
/// link as the container wires it, so "scan_progress" pushes reach it the way the engine's do.
class OnboardingWidgetTest : public MixWidgetTest
{
protected:
    OnboardingWidgetTest()
    {
        transport = connectLink();
        link.setScanLibraryStore(&scan);
    }
    ~OnboardingWidgetTest() override { link.clearScanLibraryStore(&scan); }

    /// One "scan_progress" push of the current scan.
    void push(json::object fields)
    {
        json::object frame{{"event", "scan_progress"}, {"progress_event_id", "scan-1"}};
        for (const auto &f : fields)
            frame[f.key()] = f.value();
        transport->receive(frame);
        WidgetHarness::flush();
    }
    void push(std::string_view fields) { push(object(fields)); }

    /// The wizard's inputs with recording actions.
    OnboardingWizardInputs inputs(bool withMix = true)
    {
        OnboardingWizardInputs in;
        in.progress = &scan;
        in.onScan = [this](const QString &folder) { scans << folder; };
        in.onDone = [this] { ++doneCalls; };
        if (withMix)
            in.onMixMyMusic = [this]() -> QCoro::Task<> {
                ++mixStarts;
                co_await *mixAnswer;
            };
        return in;
    }
    OnboardingWizardServices services()
    {
        OnboardingWizardServices s;
        s.clock = &screenClock;
        s.link = &link;
        s.picker = &picker;
        s.copy = clipboard.copier();
        s.mixStore = &t.mixStore();
        s.mixStatus = &t.mixStatus();
        s.firstPackPanels = &packFactory;
        return s;
    }
    OnboardingWizard *showWizard(OnboardingWizardInputs in, QSize size = QSize(1280, 800))
    {
        wizard = new OnboardingWizard(std::move(in), services());
        showInWindow(wizard, size);
        return wizard;
    }

    /// A visible label or button shows exactly `text`.
    [[nodiscard]] bool showsText(const QString &text) const
    {
        for (QLabel *label : ui.window()->findChildren<QLabel *>())
            if (label->isVisibleTo(ui.window()) && label->text() == text)
                return true;
        for (QAbstractButton *button : ui.window()->findChildren<QAbstractButton *>())
            if (button->isVisibleTo(ui.window()) && button->text() == text)
                return true;
        return false;
    }
    [[nodiscard]] QString labelText(const QString &key) const
    {
        auto *label = ui.findAs<QLabel>(key);
        return label ? label->text() : QString();
    }
    [[nodiscard]] QPushButton *button(const QString &key) const { return ui.findAs<QPushButton>(key); }
    /// Types into the path field the way a user does, one edit.
    void type(const QString &text)
    {
        auto *field = ui.findAs<QLineEdit>(QStringLiteral("onboarding-path-field"));
        ASSERT_NE(field, nullptr);
        field->setText(text);
        emit field->textEdited(text);
        WidgetHarness::flush();
    }
    void advance(std::chrono::milliseconds delta)
    {
        screenClock.advance(delta);
        WidgetHarness::flush();
    }

    FakeLinkTransport *transport = nullptr;
    /// The screens' own time, apart from the link's (whose liveness would drop the fake connection).
    VirtualClock screenClock;
    ScanLibraryStore scan;
    FakeFolderPicker picker;
    FakeClipboard clipboard;
    FakeFirstPackFactory fakePacks;
    FirstPackFactory packFactory = fakePacks.factory();
    QTemporaryDir music;
    QStringList scans;
    int doneCalls = 0;
    int mixStarts = 0;
    std::shared_ptr<OneShot<bool>> mixAnswer = std::make_shared<OneShot<bool>>();
    QPointer<OnboardingWizard> wizard;
};
