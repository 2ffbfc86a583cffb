/*
 * Gives the pack widget tests their data, stores and window: a fake service with two published
 * packs, and a harness that shows a section inside a navigator. A test usually makes a store with
 * makeCollections(), fills it through a refresh such as loadIndex(), and then shows a section that
 * reads it. The store's key callback captures the fixture, so the store must not outlive it.
 */
#pragma once

#include "client/packs/fake_pack_ports.h"
#include "models/packs/host_collection_row.h"
#include "state/host_scope.h"
#include "state/packs/collections_store.h"
#include "state/packs/host_collections_store.h"
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/navigator.h"
#include "widgets/library/library_style.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace packs_test {

// Builds one row of the host's listing as JSON. The title and the single track are the same for
// all rows; tests vary the id, version, state and switch.
inline json::object hostRow(const char *id, std::int64_t version, const char *state = "installed", bool enabled = true)
{
    json::object track{{"clip_id", "clip-1"}, {"title", "One"}, {"artists", json::array{"Ann"}}};
    return {{"collection_id", id}, {"version", version},   {"state", state},
            {"enabled", enabled},  {"title", "Host pack"}, {"tracks", json::array{track}}};
}

/// An account's packs on a virtual clock over a fake pack service and installer, and the host's
/// packs around them, with a harness showing sections inside a navigator.
class PacksWidgetTest : public ::testing::Test
{
protected:
    PacksWidgetTest()
    {
        service.published[{"pack", 1}] = publish("pack", 1, {"clip-1"}, {QByteArray(100, 'a')});
        service.published[{"other", 1}] = publish("other", 1, {"clip-2"}, {QByteArray(100, 'b')});
        service.setIndex(1, {{"pack", 1}, {"other", 1}});
    }

    [[nodiscard]] std::unique_ptr<CollectionsStore> makeCollections()
    {
        // The 1 is widened before the shift, since shifting a 32-bit int by 40 is undefined.
        return std::make_unique<CollectionsStore>(
            "account-1", service, installer, dir.path(), clock, [](const QString &) { return std::int64_t(1) << 40; },
            [this] { return signer.publicKey(); });
    }

    /// Shows `content` as the home page of a navigator.
    void showInNavigator(QWidget *content, QSize size = QSize(900, 700))
    {
        // Deletes the previous window with the widgets inside it, so pointers to an earlier
        // section are dead after this call.
        delete ui.window();
        navigator = new Navigator;
        applyLibraryPalette(content);
        navigator->push(content);
        ui.show(navigator, size);
    }

    void loadIndex(CollectionsStore &store) { finish(store.refresh()); }

    [[nodiscard]] QString textOf(const QString &key) const
    {
        // A missing label reads as an empty string, just like a label without text.
        auto *label = ui.findAs<QLabel>(key);
        return label ? label->text() : QString();
    }
    [[nodiscard]] bool enabled(const QString &key) const
    {
        QWidget *w = ui.find(key);
        return w && w->isEnabled();
    }

    VirtualClock clock;
    // Declared before the service, which is constructed from it.
    Ed25519Signer signer;
    FakeCollectionsService service{signer};
    FakeInstaller installer;
    QTemporaryDir dir;
    WidgetHarness ui;
    QPointer<Navigator> navigator;
};

} // namespace packs_test
