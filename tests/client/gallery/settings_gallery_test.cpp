// The settings panel in the gallery: host and guest, the engine-backed rows in their states, song
// preparation, the account block per status, the removal guidance and the host controls.
#include "client/account/account_fakes.h"
#include "client/account/await_task.h"
#include "client/settings_widgets/settings_fixture.h"
#include "gallery_support.h"

#include "state/library/processing_posture_store.h"
#include "widgets/settings/account_section.h"
#include "widgets/settings/engine_rows.h"
#include "widgets/settings/host_sections.h"
#include "widgets/settings/posture_section.h"
#include "widgets/settings/settings_panel.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace {

// The first member ends up in the picture's file name and the second is the window size. Several
// scenes use only the width and choose a height of their own.
const std::pair<const char *, QSize> kSizes[] = {{"wide", QSize(1280, 720)}, {"narrow", QSize(420, 760)}};

/// A section at the top of the picture, the rest of the page empty below it.
QWidget *atTop(QWidget *section)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->addWidget(section);
    column->addStretch(1);
    return page;
}

class SettingsGallery : public SettingsWidgetTest
{
protected:
    // Hides the base class's context() and adds the account store to its result. The rig keeps
    // ownership and the context gets a plain pointer, read at the time of the call, so the account
    // tests run rig.make() before they build a widget. Each call also sets `addresses` again.
    [[nodiscard]] SettingsContext context()
    {
        SettingsContext c = SettingsWidgetTest::context();
        c.stores.accountStore = rig.store.get();
        // One wireless and one container bridge address, so the host has more than one kind of
        // network interface to offer.
        addresses = {{QStringLiteral("192.168.1.20"), QStringLiteral("wlan0")},
                     {QStringLiteral("172.17.0.1"), QStringLiteral("docker0")}};
        return c;
    }
    // Answers the panel's reads with ordinary, successful values. Both callers show the panel
    // first and call this afterwards, then take the picture.
    void answerReads()
    {
        answer("get_content_filter_strength", {{"strength", 0.7}});
        answer("get_prefer_english", {{"enabled", true}});
        answer("get_mix_quality", {{"mix_quality", "high"}});
        answer("get_variety", {{"variety", 0.35}});
        answer("get_master_gain", {{"master_gain_db", -3.0}});
        // The two models differ on purpose: separation runs on the graphics card, while speech to
        // text runs on the processor and carries a fallback code. One picture therefore holds both
        // a normal and a fallen-back model.
        answer("get_processing_posture",
               object(R"({"posture":"fast_start","pin_main_only":false,"fast_start_light_intake":true,
                   "light_admission_active":false,"idle_processing_enabled":true,"process_all_asap":false,
                   "processing_models":{"separation":{"quality_class":"high","backend":"cuda"},
                   "stt":{"quality_class":"medium","backend":"cpu","gpu_fallback_code":"card_too_small"}}})"));
        answer("get_fleet_status", object(R"({"fleet":{"workers":{"audio_engine":{"running":true},
            "mix_manager":{"running":true}}}})"));
        answer("get_audio_health", object(R"({"health":{"stream_config":{"device_name":"USB Audio DAC"}}})"));
    }
    /// The panel at full length, so every section is in the picture.
    void renderWhole(const QString &name, int width = 560)
    {
        QWidget *w = ui.window();
        // The height comes from the content's size hint plus 200 pixels of slack, not from a
        // screen size. The flush lets the new layout take effect before the picture is taken.
        w->resize(width, w->sizeHint().height() + 200);
        WidgetHarness::flush();
        render(w, name);
    }

    AccountRig rig;
};

TEST_F(SettingsGallery, ThePanelForAHostAndAGuest)
{
    // The identity reply has to be in place before load() runs, and awaitTask holds the test until
    // loading is done, so the account block is already filled in when the panel is built.
    rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                       QStringLiteral(R"({"account":{"email":"dj@example.com","is_private_email":false}})"));
    awaitTask(rig.make().load());
    t.mixStore().setHostSupportsCueMode(true);
    t.mixStore().applyHostCueMode(true);
    for (const auto &[size, extent] : kSizes) {
        // Each pass gets a new link, and the cue mode is applied again after it, so both sizes
        // start from the same state whatever connecting did to the mix store.
        transport = connectLink();
        t.mixStore().setHostSupportsCueMode(true);
        t.mixStore().applyHostCueMode(true);
        auto *frame = new ShellSettingsPanel(context(), [] {}, [](const QString &) {});
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(frame);
        // This pass calls ui.show directly, so it removes the previous window itself. Deleting a
        // null pointer does nothing in C++, so the line needs no check for a missing window.
        delete ui.window();
        ui.show(root, extent);
        answerReads();
        render(root, QStringLiteral("settings_panel-host-%1").arg(QLatin1String(size)));
    }
    {
        // This is the panel without the shell frame around it. renderWhole then replaces the 800
        // pixel height with one that fits all the sections.
        auto *panel = new SettingsPanel(context(), [](const QString &) {});
        showInWindow(panel, QSize(560, 800));
        answerReads();
        renderWhole(QStringLiteral("settings_panel-host-full_length"));
    }
    // Guest mode is switched on only after all host pictures are taken, since it holds for the
    // rest of the test. The guest passes send no answers before rendering.
    t.setGuest(true);
    for (const auto &[size, extent] : kSizes) {
        auto *frame = new ShellSettingsPanel(context(), [] {}, [](const QString &) {});
        showInWindow(frame, extent);
        render(ui.window(), QStringLiteral("settings_panel-guest-%1").arg(QLatin1String(size)));
    }
}

TEST_F(SettingsGallery, RowStatesAndHostControls)
{
    transport = connectLink();
    for (const auto &[size, extent] : kSizes) {
        auto *rows = new QWidget;
        auto *column = new QVBoxLayout(rows);
        // Three sections are stacked in one column, and the window is 1500 pixels high so that
        // they fit into a single picture at either width.
        column->addWidget(new EngineRowsGroup(context()));
        column->addWidget(new ProcessingPostureSection(context()));
        column->addWidget(new OperatorSettingsSection(context()));
        column->addStretch(1);
        showInWindow(rows, QSize(extent.width(), 1500));
        // Taken before any answer is sent, so the rows still show their loading state.
        render(ui.window(), QStringLiteral("settings_rows-loading-%1").arg(QLatin1String(size)));
        // Every read now fails. The posture read, answered separately below, also carries a
        // message text, so a failure with and without a message can be seen together.
        for (const char *action : {"get_content_filter_strength", "get_prefer_english", "get_variety", "get_master_gain",
                                   "get_fleet_status", "get_audio_health"})
            answer(action, {{"status", "error"}});
        answer("get_mix_quality", {{"status", "error"}});
        answer("get_processing_posture", {{"status", "error"}, {"message", "posture unavailable"}});
        render(ui.window(), QStringLiteral("settings_rows-failed-%1").arg(QLatin1String(size)));
        // Clearing the host scope and flushing drops what this pass left behind. Otherwise the
        // next size could begin with the failed rows, and its "loading" picture would be wrong.
        t.hostScope().clear(QStringLiteral("next picture"));
        WidgetHarness::flush();
    }
    for (const auto &[size, extent] : kSizes) {
        auto *controls = new OperatorSettingsSection(context());
        showInWindow(atTop(controls), QSize(extent.width(), 500));
        // One worker is running and the other is not, and the audio reply reports a degraded
        // output. The device name is too long for one line, which shows how the row wraps or cuts
        // it.
        answer("get_fleet_status", object(R"({"fleet":{"workers":{"audio_engine":{"running":true},
            "mix_manager":{"running":false}}}})"));
        answer("get_audio_health", object(R"({"health":{"audio_output_degraded":true,
            "stream_config":{"device_name":"A very long output device name that does not fit on one line"}}})"));
        render(ui.window(), QStringLiteral("host_controls-degraded-%1").arg(QLatin1String(size)));
        t.hostScope().clear(QStringLiteral("next picture"));
        WidgetHarness::flush();
    }
}

TEST_F(SettingsGallery, AccountPerStatusAndTheRemovalGuidance)
{
    rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                       QStringLiteral(R"({"account":{"email":"dj@example.com","is_private_email":false}})"));
    rig.service.answer(QStringLiteral("/v1/token/revoke"), 200, QStringLiteral("{}"));
    awaitTask(rig.make().load());
    // Photographs the section in whatever status the store has at that moment, building a new
    // section for each size. The caller has to bring the account into the named state first,
    // because `state` only goes into the file name.
    const auto shoot = [&](const char *state) {
        for (const auto &[size, extent] : kSizes) {
            showInWindow(atTop(new AccountSettingsSection(context())), QSize(extent.width(), 420));
            render(ui.window(), QStringLiteral("account_section-%1-%2").arg(QLatin1String(state), QLatin1String(size)));
        }
    };
    shoot("signed_out");
    // The three statuses are reached one after another on the same store: signed out, guest,
    // signed in. awaitTask makes sure each change is complete before its picture is taken.
    awaitTask(rig.store->continueAsGuest());
    shoot("guest");
    // The reply to the code check must be queued before signInWithCode sends its request.
    rig.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at", "rt", "user-1"));
    awaitTask(rig.store->signInWithCode(QStringLiteral("dj@example.com"), QStringLiteral("123456")));
    shoot("signed_in");

    for (const auto &[size, extent] : kSizes) {
        auto *host = new QWidget;
        showInWindow(host, extent);
        AccountDeletionResult both;
        // Both flags are set so that one picture holds the guidance for both providers.
        both.appleManualRevokeRequired = true;
        both.googleManualRevokeRequired = true;
        auto *guidance = new AccountRemovalGuidance(both, ui.window());
        // The dialog is at most 520 pixels wide: the 1280 window gives 520, and the 420 window
        // gives 420.
        guidance->resize(std::min(extent.width(), 520), 420);
        guidance->show();
        render(guidance, QStringLiteral("account_removal_guidance-both-%1").arg(QLatin1String(size)));
        // Done is pressed before the next pass replaces the window that the dialog was given as
        // its parent.
        guidance->findChild<QPushButton *>(QStringLiteral("account-delete-guidance-done"))->click();
    }
}

} // namespace
