// The guest screens in the gallery: the join page's entry, working and failure views, the copied-link
// offer, the discover-hosts page, the leave button in both forms and the provenance badge.
#include "client/guest_widgets/guest_widget_fakes.h"
#include "gallery_support.h"
#include "widgets/guests/discover_hosts_page.h"
#include "widgets/guests/guest_leave_button.h"
#include "widgets/guests/join_flow_page.h"
#include "widgets/style/palette.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Drives the guest widgets through their states without a network and renders each state to a
// picture. The join page is moved along by putting phases straight into the session store through
// a test seam, while the discovery page gets its results from a scripted browser and a virtual
// clock. In both, the state is set first and the picture taken next, so the order of the steps
// decides what a picture shows. These two sizes are shared by the join and discovery tests, and
// their names end up in the file names.
const std::pair<const char *, QSize> kSizes[] = {{"wide", QSize(1280, 720)}, {"narrow", QSize(420, 760)}};
// The host part comes from joinLinkHost(), so the link follows the app's own join address. The
// inst-1 in the fragment is the same id as that of the discovered host used further down.
const QString kLink = QStringLiteral("https://") + joinLinkHost() + QStringLiteral("/join#s=secret-1&h=inst-1");


// A browser that replays a fixed list of services, or fails on request. Despite its name it is
// empty only when it is given an empty list.
class EmptyBrowser final : public ServiceBrowser
{
public:
    explicit EmptyBrowser(std::vector<BrowsedService> services, bool fails)
        : m_services(std::move(services))
        , m_fails(fails)
    {
    }
    // The failure is thrown here, before start() has reported a service, so the failed state
    // contains no partial results.
    void initialize() override
    {
        if (m_fails)
            throw std::runtime_error("no daemon");
    }
    [[nodiscard]] bool hasEvents() const override { return true; }
    void start() override
    {
        // The events are emitted inside start() itself, one for each service and already resolved.
        // A listener has to be connected before start() is called or it misses them, and resolve()
        // has nothing left to do.
        for (const BrowsedService &s : m_services)
            emit event(BrowseEvent{BrowseEventKind::Resolved, s});
    }
    void stop() override {}
    void resolve(const BrowsedService &) override {}

private:
    std::vector<BrowsedService> m_services;
    bool m_fails;
};

} // namespace

TEST(GuestGallery, JoinFlowPage)
{
    for (const auto &[sizeName, size] : kSizes) {
        const QString suffix = QString::fromUtf8(sizeName);
        RecordingJourney journey;
        GuestSessionStore &store = *journey.store;
        // The join is begun before the page is built, so the page finds the store already in its
        // entry stage.
        store.beginJoin();
        // The text is shared between the page and the test. Keeping this handle lets the test
        // change what the page reads as the clipboard after the page exists.
        auto clipboard = std::make_shared<HeldText>();
        clipboard->text = kLink;
        WidgetHarness harness;
        auto *page = new JoinFlowPage(store, [] {}, clipboard);
        harness.show(page, size);
        render(page, QStringLiteral("join-entry-offer-") + suffix);

        // The clipboard is emptied before the activation signal is emitted by hand, so whatever
        // reacts to the app coming to the front already finds no link there.
        clipboard->text.reset();
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        harness.click(harness.find(QStringLiteral("join-manual-toggle")));
        // Nothing was typed into the address part that the previous click opened, so submitting it
        // brings up the notice shown in the picture.
        harness.click(harness.find(QStringLiteral("join-submit")));
        render(page, QStringLiteral("join-entry-address-notice-") + suffix);

        GuestSessionStoreTestSeam::holdLinkAndHost(
            store, DiscoveredJoinHost{QStringLiteral("inst-1"), QStringLiteral("192.168.1.20"), 6789,
                                      QStringLiteral("studio.local"), QStringLiteral("Friday night set")});
        // The host is placed in the store before this phase, so the working view can draw on its
        // name and address. No registration takes place, since the seam just sets the phase.
        GuestSessionStoreTestSeam::put(store, GuestJoinPhase::Registering);
        render(page, QStringLiteral("join-working-") + suffix);

        // This failure carries a detail text while the two after it leave theirs out, so the
        // pictures cover a failure view with and without details.
        GuestSessionStoreTestSeam::put(store, GuestJoinPhase::Failed, GuestJoinFailure::HostNotFound, std::nullopt,
                                       QStringLiteral("lookup for inst-1 ended after 6 s without a match"));
        render(page, QStringLiteral("join-failure-host-not-found-") + suffix);
        GuestSessionStoreTestSeam::put(store, GuestJoinPhase::Failed, GuestJoinFailure::GuestsOff);
        render(page, QStringLiteral("join-failure-guests-off-") + suffix);
        GuestSessionStoreTestSeam::put(store, GuestJoinPhase::Failed, GuestJoinFailure::AccountSwitched);
        render(page, QStringLiteral("join-failure-account-switched-") + suffix);
    }
}

TEST(GuestGallery, DiscoverHostsPage)
{
    for (const auto &[sizeName, size] : kSizes) {
        const QString suffix = QString::fromUtf8(sizeName);
        struct State
        {
            const char *name;
            std::vector<BrowsedService> services;
            bool fails;
            bool finish;
        };
        // The first and third rows differ only in finish: with the same empty list, the page is
        // pictured once while still searching and once after the search ended. The found row mixes
        // a service with an event name, one without, and one on a loopback address that has no
        // host name.
        const State states[] = {
            {"searching", {}, false, false},
            {"found",
             {BrowsedService{QStringLiteral("Studio"), kEngineServiceType, 6789,
                             {{QStringLiteral("event_name"), QStringLiteral("Friday night set")}},
                             {QStringLiteral("192.168.1.20")}, QStringLiteral("studio.local"), {}},
              BrowsedService{QStringLiteral("Den"), kEngineServiceType, 6789, {}, {QStringLiteral("192.168.1.30")},
                             QStringLiteral("den.local"), {}},
              BrowsedService{QStringLiteral("Loop"), kEngineServiceType, 6789, {}, {QStringLiteral("127.0.0.1")},
                             std::nullopt, {}}},
             false, true},
            {"none", {}, false, true},
            {"failed", {}, true, true},
        };
        for (const State &state : states) {
            VirtualClock clock;
            WidgetHarness harness;
            DiscoverHostsPage::Actions actions;
            actions.pick = [](const QString &) {};
            actions.joinAsGuest = [] {};
            actions.back = [] {};
            // The factory captures its own copies of the list and the flag, so it does not depend
            // on the table row, and each call builds a new browser from them.
            auto services = state.services;
            const bool fails = state.fails;
            auto *page = new DiscoverHostsPage(
                QStringLiteral("192.168.1.40:6789"), actions,
                [services, fails](const QString &) { return std::make_unique<EmptyBrowser>(services, fails); }, clock);
            harness.show(page, size);
            if (state.finish) {
                // Moving the virtual clock by the full browse window ends the search without real
                // waiting. The flush then lets queued work reach the page before the picture is
                // taken.
                clock.advance(MdnsDiscoveryService::kBrowseWindow);
                WidgetHarness::flush();
            }
            render(page, QStringLiteral("discover-hosts-") + QString::fromUtf8(state.name) + u'-' + suffix);
            // The page is deleted while the clock it was given is still alive, and before the next
            // state builds its own page.
            delete page;
        }
    }
}

TEST(GuestGallery, LeaveButtonsAndBadge)
{
    RecordingJourney journey;
    GuestSessionStore &store = *journey.store;
    // The store has to hold a host and then the joined phase before the widgets are built, because
    // the buttons and the badge all take what they show from it.
    GuestSessionStoreTestSeam::claimAsHost(store, ConnectionClass::Guest, std::nullopt, false, true);
    GuestSessionStoreTestSeam::put(store, GuestJoinPhase::Joined);
    WidgetHarness harness;
    auto *host = new QWidget;
    auto *column = new QVBoxLayout(host);
    auto *row = new QHBoxLayout;
    // The two buttons share the store and differ just in this flag, so both forms appear side by
    // side in one picture.
    row->addWidget(new GuestLeaveButton(&store, true, host));
    row->addWidget(new GuestLeaveButton(&store, false, host));
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(new HostProvenanceBadge(&store, host));
    column->addStretch(1);
    harness.show(host, QSize(420, 240));
    render(host, QStringLiteral("guest-leave-and-badge"));
}
