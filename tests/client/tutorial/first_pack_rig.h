#pragma once

#include "client/packs/fake_pack_ports.h"
#include "services/tutorial/starter_pack_controller.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "state/packs/collections_store.h"
#include "state/packs/host_collections_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

/// The starter-pack controller over the host's real pack store on fakes (the host's list, the pack
/// service, the installer) and virtual time; the first mix's start is scripted.
struct PackRig
{
    AppLogCapture log;
    VirtualClock clock;
    Ed25519Signer signer;
    packs_test::FakeCollectionsService service{signer};
    packs_test::FakeInstaller installer;
    packs_test::FakeHostVerbs verbs;
    HostScope scope;
    MixStore mix{clock};
    QTemporaryDir dir;
    std::unique_ptr<HostCollectionsStore> host = makeHost();
    int starts = 0;
    bool startWorks = true;
    std::unique_ptr<StarterPackController> controller = makeController();

    std::unique_ptr<HostCollectionsStore> makeHost()
    {
        auto collections = std::make_unique<CollectionsStore>(
            "account-1", service, installer, dir.path(), clock, [](const QString &) { return std::int64_t(1) << 40; },
            [this] { return signer.publicKey(); });
        return std::make_unique<HostCollectionsStore>(&mix, [] { return true; }, scope, verbs, std::move(collections),
                                                      clock);
    }
    std::unique_ptr<StarterPackController> makeController()
    {
        FirstPackActions actions;
        actions.startFirstMix = [this]() -> QCoro::Task<bool> {
            ++starts;
            co_return startWorks;
        };
        auto made = std::make_unique<StarterPackController>(std::move(actions), clock);
        made->attach(nullptr, host.get());
        return made;
    }
    /// The pack service publishes "starter" (one track) in its index.
    void publishStarter()
    {
        service.published[{QStringLiteral("starter"), 1}] =
            packs_test::publish("starter", 1, {QStringLiteral("clip-1")}, {QByteArray("song")});
        service.setIndex(1, {{QStringLiteral("starter"), 1}});
    }
    /// The host lists `id` as installed, on or off.
    void hostLists(const char *id, bool enabled)
    {
        verbs.listReply = {{"collections", json::array{json::object{
                                               {"collection_id", id}, {"version", 1}, {"state", "installed"},
                                               {"enabled", enabled}}}}};
    }
    void refresh() { packs_test::finish(host->refresh()); }
    void play() { packs_test::finish(controller->play()); }
    /// Starts the press and runs queued work until the flow reaches `step`.
    std::shared_ptr<packs_test::Outcome<packs_test::Nothing>> pressUntil(FirstPackStep step)
    {
        auto pressed = packs_test::start(controller->play());
        EXPECT_TRUE(packs_test::drainUntil([&] { return controller->step() == step; }));
        return pressed;
    }
};
