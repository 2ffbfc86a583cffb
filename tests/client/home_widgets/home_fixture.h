#pragma once

#include "client/mix_widgets/mix_widget_fixture.h"
#include "client/home_widgets/home_stores.h"
#include "widgets/home/home_dashboard_host.h"
#include "widgets/home/home_dashboard_page.h"
#include "widgets/kit/navigator.h"

#include <QLabel>

#include <memory>
#include <vector>

/// One add-music page the host asked for, and what it was given.
struct AddMusicRecord
{
    AddMusicOptions options;
    QPointer<QWidget> page;
};

/// The Home tab over the real link on a fake connection and virtual time, with real library, mix
/// library and processing stores, a navigator for pushed pages and a message bar host.
class HomeWidgetTest : public MixWidgetTest
{
protected:
    ~HomeWidgetTest() override
    {
        // The screens go before the stores they read.
        delete ui.window();
        WidgetHarness::flush();
    }

    /// The context of a host over this fixture; the add-music factory records every page.
    [[nodiscard]] HomeHostContext context()
    {
        HomeHostContext c;
        c.stores = stores;
        c.link = &link;
        c.clock = &t.clock();
        c.hostScope = &t.hostScope();
        c.preferences = &preferences;
        MixScreens s = screens();
        s.stores = stores;
        c.screens = s;
        c.navigator = &navigatorKey;
        c.addMusicPage = [this](AddMusicOptions options) -> QWidget * {
            auto *page = new QLabel(QStringLiteral("add music"));
            page->setObjectName(QStringLiteral("add-music-page"));
            addMusic.push_back({std::move(options), page});
            return page;
        };
        return c;
    }

    /// Dials `address` and completes the handshake.
    FakeLinkTransport *connectTo(const QString &address)
    {
        link.connectVia(*parseHostAddress(address).address);
        FakeLinkTransport *transport = net.latest();
        transport->completeHandshake();
        WidgetHarness::flush();
        transport->sent.clear();
        return transport;
    }

    /// Shows a host in a window that holds the navigator with the host as its first page.
    HomeDashboardHost *showHome(QSize size = QSize(1280, 900), HomeHostContext c = {})
    {
        if (!c.clock)
            c = context();
        auto *home = new HomeDashboardHost(std::move(c), [this](const QString &label) { selected.append(label); });
        auto *navigator = new Navigator;
        navigatorKey.attach(navigator);
        navigator->push(home);
        showInWindow(navigator, size);
        WidgetHarness::flush();
        return home;
    }

    [[nodiscard]] QString textOf(const QString &key) const
    {
        auto *label = ui.findAs<QLabel>(key);
        return label ? label->text() : QString();
    }

    /// The readiness rollup the engine reports.
    void readiness(int total, int mixReady, std::optional<int> mainReady = std::nullopt)
    {
        json::object r{{"total", total}, {"metadata_ready", total}, {"mix_ready", mixReady}};
        if (mainReady)
            r["main_ready"] = *mainReady;
        data.readiness->ingestRollupSnapshot(r);
        WidgetHarness::flush();
    }

    void processing(std::string_view fields)
    {
        data.catalogProcessing->handleProgressEvent(object(fields));
        WidgetHarness::flush();
    }

    HomeLinkStores linkStores{t, link};
    LibraryDataStores &data = linkStores.data;
    PlaylistStore &playlists = linkStores.playlists;
    MixLibraryStore &mixLibrary = linkStores.mixLibrary;
    AppStores &stores = linkStores.stores;
    NavigatorKey navigatorKey;
    std::vector<AddMusicRecord> addMusic;
    QStringList selected;
};
