/*
 * Tests the page that lists hosts found on the network, with a scripted browser in place of the
 * real one and a virtual clock in place of waiting. The open() helper builds the page with a
 * factory that takes one queued outcome per browser it makes, and finishBrowse() moves the clock
 * on by the browse window, after which the page shows its tiles or notes. An outcome must
 * therefore be in the queue before the browse that is to use it starts.
 */
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/guests/discover_hosts_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

/// One browse: announces the services the test queued for it, each resolving at once.
class AnnouncingBrowser final : public ServiceBrowser
{
public:
    // No value and an empty list are different outcomes: without a value initialize() throws,
    // while an empty list starts normally and announces nothing.
    explicit AnnouncingBrowser(std::optional<std::vector<BrowsedService>> services)
        : m_services(std::move(services))
    {
    }
    void initialize() override
    {
        if (!m_services)
            throw std::runtime_error("the browser could not start");
    }
    [[nodiscard]] bool hasEvents() const override { return true; }
    void start() override
    {
        // Reading the optional is valid only after initialize() has succeeded, since that call
        // throws when there is no list. The events go out from inside start(), so a listener has
        // to be connected before it.
        for (const BrowsedService &service : *m_services)
            emit event(BrowseEvent{BrowseEventKind::Found, service});
    }
    void stop() override {}
    // Hands back the same service unchanged, which is enough because announced() already fills in
    // the address and port.
    void resolve(const BrowsedService &service) override { emit event(BrowseEvent{BrowseEventKind::Resolved, service}); }

private:
    std::optional<std::vector<BrowsedService>> m_services;
};

BrowsedService announced(const char *name, const char *address, const char *hostname)
{
    std::optional<QString> host;
    if (hostname)
        host = QString::fromUtf8(hostname);
    return BrowsedService{QString::fromUtf8(name), kEngineServiceType, 6789, {}, {QString::fromUtf8(address)}, host,
                          {}};
}

class DiscoverHostsPageTest : public ::testing::Test
{
protected:
    // Declared before the harness, so it is destroyed after it; the page runs on this clock.
    VirtualClock clock;
    /// What each browse finds, in order; none: the browser cannot start.
    std::deque<std::optional<std::vector<BrowsedService>>> browses;
    QStringList picks;
    int joins = 0;
    WidgetHarness harness;
    DiscoverHostsPage *page = nullptr;

    void open(const QString &unanswered, bool pushed = false, bool withJoin = false)
    {
        DiscoverHostsPage::Actions actions;
        actions.pick = [this](const QString &address) { picks << address; };
        if (withJoin)
            actions.joinAsGuest = [this] { ++joins; };
        // Actions left unset matter as much as the set ones: the page offers its back and join
        // buttons only when the matching action exists.
        if (pushed)
            actions.back = [] {};
        auto browsers = [this](const QString &) -> std::unique_ptr<ServiceBrowser> {
            // With the queue used up, a browse finds no hosts rather than failing, so a test has
            // to script only the outcomes it cares about.
            auto next = browses.empty() ? std::optional<std::vector<BrowsedService>>(std::vector<BrowsedService>{})
                                        : browses.front();
            if (!browses.empty())
                browses.pop_front();
            return std::make_unique<AnnouncingBrowser>(std::move(next));
        };
        page = new DiscoverHostsPage(unanswered, std::move(actions), browsers, clock);
        harness.show(page, QSize(480, 900));
    }
    void finishBrowse()
    {
        // Moving by exactly the window is enough to end the search; the flush then lets the page
        // redraw with the outcome.
        clock.advance(MdnsDiscoveryService::kBrowseWindow);
        WidgetHarness::flush();
    }
    bool shows(const QString &key) { return harness.shows(key); }
    QString text(const QString &key) { return harness.findAs<QLabel>(key)->text(); }
    QLineEdit *field() { return harness.findAs<QLineEdit>(QStringLiteral("discover-address")); }
    QPushButton *again() { return harness.findAs<QPushButton>(QStringLiteral("discover-search-again")); }
};

} // namespace

TEST_F(DiscoverHostsPageTest, OnlyAnAddressAnotherDeviceCanReachPrefillsTheField)
{
    // On this device localhost means the device itself, so it is no help as a starting value for
    // reaching another one. The lead still names it as the address that did not answer.
    open(QStringLiteral("localhost:6789"));
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_EQ(text(QStringLiteral("discover-lead")),
              QStringLiteral("No answer from localhost:6789. Pick a host below or type its address."));
    EXPECT_FALSE(shows(QStringLiteral("discover-back")));
    EXPECT_FALSE(shows(QStringLiteral("discover-join-as-guest")));
}

TEST_F(DiscoverHostsPageTest, AReachableAddressIsPrefilledAllSelected)
{
    open(QStringLiteral("192.168.1.40:6789"), true, true);
    EXPECT_EQ(field()->text(), QStringLiteral("192.168.1.40:6789"));
    // With the whole text selected, the first key typed replaces the address instead of adding to
    // it.
    EXPECT_EQ(field()->selectedText(), QStringLiteral("192.168.1.40:6789"));
    EXPECT_TRUE(shows(QStringLiteral("discover-back")));
    harness.click(harness.find(QStringLiteral("discover-join-as-guest")));
    EXPECT_EQ(joins, 1);
}

TEST_F(DiscoverHostsPageTest, BrowsesAtOpenAndOnSearchAgainKeepingTheListedHostsMeanwhile)
{
    // Two outcomes for three browses: the first finds two hosts, the second none, and the third,
    // started by the last click, falls back to the factory's empty list.
    browses.push_back(std::vector{announced("Studio", "192.168.1.20", "studio.local"),
                                  announced("Den", "192.168.1.30", "den.local")});
    browses.push_back(std::vector<BrowsedService>{});
    open(QStringLiteral("192.168.1.40:6789"));
    EXPECT_TRUE(shows(QStringLiteral("discovery-searching")));
    EXPECT_FALSE(again()->isEnabled());

    finishBrowse();
    EXPECT_FALSE(page->searching());
    EXPECT_TRUE(again()->isEnabled());
    ASSERT_TRUE(shows(QStringLiteral("discover-host-192.168.1.20:6789")));
    EXPECT_TRUE(shows(QStringLiteral("discover-host-192.168.1.30:6789")));

    harness.click(again());
    // The disabled button is the only sign checked here that a search is running, because the
    // spinner gives way to hosts that are already listed.
    EXPECT_FALSE(again()->isEnabled());
    EXPECT_FALSE(shows(QStringLiteral("discovery-searching")));
    EXPECT_TRUE(shows(QStringLiteral("discover-host-192.168.1.20:6789"))) << "kept until the new outcome";

    finishBrowse();
    // The new outcome replaces the list and is not merged into it, so a host that no longer
    // answers disappears.
    EXPECT_FALSE(shows(QStringLiteral("discover-host-192.168.1.20:6789")));
    EXPECT_EQ(text(QStringLiteral("discovery-no-hosts-answered")),
              QStringLiteral("No hosts answered. If your Wi-Fi blocks the search, type the address below."));

    harness.click(again());
    EXPECT_TRUE(shows(QStringLiteral("discovery-searching"))) << "nothing listed: the spinner";
}

TEST_F(DiscoverHostsPageTest, ATileOrATypedAddressIsPickedAndBadAddressesAreRefused)
{
    browses.push_back(std::vector{announced("Studio", "192.168.1.20", "studio.local")});
    open(QStringLiteral("localhost:6789"));
    finishBrowse();
    harness.click(harness.find(QStringLiteral("discover-host-192.168.1.20:6789")));
    EXPECT_EQ(picks, QStringList{QStringLiteral("192.168.1.20:6789")});

    const QString ipv6 = QStringLiteral("That kind of address doesn't work here. Use one like 192.168.1.5:6789.");
    // The same address type with and without a port must get the same message. The refused text
    // stays in the field, selected, so it can be typed over.
    for (const char *typed : {"[fe80::1]:6789", "fe80::1"}) {
        field()->setText(QString::fromUtf8(typed));
        harness.click(harness.find(QStringLiteral("discover-connect")));
        EXPECT_EQ(text(QStringLiteral("manual-address-error")), ipv6) << typed;
        EXPECT_EQ(field()->selectedText(), QString::fromUtf8(typed));
    }
    // A blank entry is refused too, but with a message other than the one about the address type.
    // The count of 1 below is the tile picked earlier, so no refused entry reached the pick
    // action.
    field()->setText(QStringLiteral("  "));
    harness.key(field(), Qt::Key_Return);
    EXPECT_FALSE(text(QStringLiteral("manual-address-error")).isEmpty());
    EXPECT_NE(text(QStringLiteral("manual-address-error")), ipv6);
    EXPECT_EQ(picks.size(), 1);

    field()->setText(QStringLiteral("10.0.0.7"));
    harness.key(field(), Qt::Key_Return);
    EXPECT_EQ(picks.last(), QStringLiteral("10.0.0.7:6789"));
    EXPECT_FALSE(shows(QStringLiteral("manual-address-error")));
}

TEST_F(DiscoverHostsPageTest, AFailedBrowseAndUnreachableHostsAreSaid)
{
    // Without a list the browser throws in initialize(), which the page has to turn into a message
    // of its own, apart from the one for a search that found nobody.
    browses.push_back(std::nullopt);
    browses.push_back(std::vector{announced("Loop", "127.0.0.1", nullptr),
                                  announced("Link", "169.254.3.4", nullptr)});
    open(QStringLiteral("192.168.1.40:6789"));
    finishBrowse();
    EXPECT_TRUE(shows(QStringLiteral("discovery-browse-failed")));
    EXPECT_FALSE(shows(QStringLiteral("unreachable-hosts-note")));

    harness.click(again());
    ASSERT_TRUE(page->searching());
    finishBrowse();
    // Both announced hosts are skipped, one loopback and one link-local address, so the page lists
    // nothing. It says that no hosts answered and separately names the 2 it left out.
    EXPECT_TRUE(shows(QStringLiteral("discovery-no-hosts-answered")));
    EXPECT_EQ(text(QStringLiteral("unreachable-hosts-note")),
              QStringLiteral("Skipped 2 hosts this device can't reach (127.0.0.1, 169.254.3.4). If one is yours, type "
                             "its Wi-Fi address below."));
}

TEST_F(DiscoverHostsPageTest, ABrowseThatEndsAfterThePageWentIsDropped)
{
    open(QStringLiteral("192.168.1.40:6789"));
    ASSERT_TRUE(page->searching());
    // The page goes in the middle of its search, so the end of the window comes with nobody to
    // tell. The test passes by getting through that without a crash. The page pointer dangles from
    // here on, and finishBrowse() may follow only because it does not use it.
    delete page;
    finishBrowse();
    SUCCEED();
}
