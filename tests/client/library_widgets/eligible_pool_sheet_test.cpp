/*
 * Opens the eligible pool dialog over stores the tests feed by hand and checks the text it shows
 * for each stage of the pool. The fixture holds the library, readiness and pool stores; readiness
 * snapshots, wire status and pool events go into them, and the dialog is read back through labels
 * found by object name. Most tests set up state, call open(), compare labels, then answer the
 * get_mix_status read that opening sent. The last one reaches the same dialog through the library
 * page's mix source card instead of calling open().
 */
#include "library_widget_fixture.h"
#include "state/library/eligible_pool_store.h"
#include "state/library/library_store.h"
#include "state/library/readiness_store.h"
#include "widgets/library/eligible_pool_sheet.h"
#include "widgets/mix_source/mix_source_card.h"

#include <QLabel>
#include <QPushButton>

namespace {

class EligiblePoolSheetTest : public LibraryWidgetTest
{
protected:
    // Connected before each test body, so the read that opening the dialog sends has a transport
    // to be recorded on.
    void SetUp() override { transport = connectLink(); }

    // With false the sheet gets a null mix status store, while the pool store still works over
    // t.mixStatus(). That difference is what the "Not available yet" case relies on.
    [[nodiscard]] EligiblePoolSheetStores sheetStores(bool withMixStatus = true)
    {
        return {&library, &pool, &readiness, withMixStatus ? &t.mixStatus() : nullptr, &playlists};
    }

    // Both arguments are pasted into the message as raw JSON, so each must be a complete JSON
    // value. For example, {"resident_main":5} with the default pools becomes
    // {"status":"success","eligible":{"resident_main":5},"pool":{}}.
    void applyStatus(const char *eligible, const char *pools = R"({})")
    {
        t.mixStatus().applyFromWire(
            object(std::string(R"({"status":"success","eligible":)") + eligible + R"(,"pool":)" + pools + "}"));
        WidgetHarness::flush();
    }

    /// The dialog over the page-less window, opened as the library page opens it.
    EligiblePoolDialog *open(bool withMixStatus = true)
    {
        auto *host = new QWidget;
        showInWindow(host, QSize(900, 700));
        eligiblePoolSheetOpener(sheetStores(withMixStatus))(host);
        WidgetHarness::flush();
        // The opener hands nothing back here, so the dialog is looked up among the top-level
        // windows; the visibility check skips one that exists but is not showing. The result is
        // null when none is up, so callers assert on it before use.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<EligiblePoolDialog *>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

    // A missing label gives "(none)" rather than an empty string, so a failed comparison tells an
    // absent label from a blank one and does not crash.
    [[nodiscard]] static QString labelText(QWidget *root, const QString &key)
    {
        auto *label = root->findChild<QLabel *>(key);
        return label ? label->text() : QStringLiteral("(none)");
    }

    LibraryStore library{t.hostScope()};
    ReadinessStore readiness;
    // The callback looks at link only when it is called. That matters because the pool is
    // constructed with the fixture, before SetUp connects the link.
    EligiblePoolStore pool{t.hostScope(), t.mixStatus(), [this] { return link.requestGetMixStatus(); }};
};

} // namespace

TEST_F(EligiblePoolSheetTest, OpeningAsksTheHostAndShowsTheStagesAsTheyStand)
{
    // The counts differ so that a stage reading the wrong field shows up: total 250 feeds catalog
    // and mix_ready 180 feeds mixReady, while metadata_ready 200 must appear in no row.
    readiness.ingestRollupSnapshot(object(R"({"total":250,"metadata_ready":200,"mix_ready":180})"));
    applyStatus(R"({"resident_main":1,"still_preparing_excluded":0,"main_only_excluded":6,
                    "stem_features_excluded":0,"metadata_unreadable_excluded":0,"light_with_mashable_parts":4})",
                R"({"main":{"clip_count":120,"pool_loaded":true,"hidden_excluded":0},
                    "vocals":{"pool_loaded":true,"instrumental_excluded":12}})");
    EligiblePoolDialog *dialog = open();
    ASSERT_NE(dialog, nullptr);
    // A status is already applied at this point, yet opening still asks the host, and only once.
    EXPECT_EQ(transport->sentFrames("get_mix_status").size(), 1u);

    // A resident_main of 1 also covers the singular wording, "1 song".
    EXPECT_EQ(labelText(dialog, "eligible_pool_headline"), QStringLiteral("1 song can be picked to play next."));
    struct Row
    {
        const char *id;
        QString value;
        QString lane;
    };
    // Excluded stages show their count behind a true minus sign (U+2212, not a hyphen), even for
    // zero: hidden_excluded 0 reads "−0" and instrumental_excluded 12 reads "−12". Stages that
    // count what remains, such as clip_count 120, have no sign.
    const std::vector<Row> rows{
        {"catalog", QStringLiteral("250"), QStringLiteral("All songs")},
        {"mixReady", QStringLiteral("180"), QStringLiteral("All songs")},
        {"inActivePlaylists", QStringLiteral("120"), QStringLiteral("Main songs")},
        {"hidden", QStringLiteral("−0"), QStringLiteral("Main songs")},
        {"residentNow", QStringLiteral("1"), QStringLiteral("Main songs")},
        {"instrumentalOnly", QStringLiteral("−12"), QStringLiteral("Vocals")},
        {"stillPreparing", QStringLiteral("−0"), QStringLiteral("Vocals")},
        {"mainOnly", QStringLiteral("−6"), QStringLiteral("Vocals")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        const QString id = QString::fromLatin1(r.id);
        EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("eligible_pool_stage_") + id), nullptr);
        EXPECT_EQ(labelText(dialog, QStringLiteral("eligible_pool_value_") + id), r.value);
        EXPECT_EQ(labelText(dialog, QStringLiteral("eligible_pool_lane_") + id), r.lane);
    }
    // The mashable note only where the stage counts a song.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("eligible_pool_note_stillPreparing")), nullptr);
    // The 4 comes from light_with_mashable_parts, a separate figure from the 6 songs the stage
    // itself takes away.
    EXPECT_EQ(labelText(dialog, QStringLiteral("eligible_pool_note_mainOnly")),
              QStringLiteral("4 of them can still play under vocals from other songs."));
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("eligible_pool_rebuilding")), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("eligible_pool_load_error")), nullptr);
    // Answers the read sent at opening, so it is not left pending when the fixture is torn down.
    reply(transport, "get_mix_status", object(R"({"status":"success"})"));
}

TEST_F(EligiblePoolSheetTest, AWarmingRollupFallsBackToTheLibrarysTotal)
{
    // While the rollup is warming, its total of 0 is a placeholder, so it must not be shown as an
    // empty library.
    readiness.ingestReadinessReply(object(R"({"status":"success","warming":true,"readiness":{"total":0}})"));
    // No rows but a total of 900: the catalog figure has to come from the reported total, not from
    // counting loaded rows. The mixReady stage has no such fallback and stays Unknown with a
    // reason.
    library.replaceFromWire(json::array{}, 900);
    EligiblePoolDialog *dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, "eligible_pool_value_catalog"), QStringLiteral("900"));
    EXPECT_EQ(labelText(dialog, "eligible_pool_value_mixReady"), QStringLiteral("Unknown"));
    EXPECT_EQ(labelText(dialog, "eligible_pool_unknown_reason_mixReady"), QStringLiteral("Your library is still loading."));
    EXPECT_EQ(labelText(dialog, "eligible_pool_headline"),
              QStringLiteral("Can't tell yet. The host hasn't reported which songs can play."));
    reply(transport, "get_mix_status", object(R"({"status":"success"})"));
}

TEST_F(EligiblePoolSheetTest, SwitchingBothLanesShowsTwoLinesMainFirst)
{
    EligiblePoolDialog *dialog = open();
    ASSERT_NE(dialog, nullptr);
    // The vocals event comes first on purpose: the main line must still be on top, so the order
    // cannot be that of arrival. An empty playlist_names list reads as "Everything", and a named
    // one is quoted.
    playlists.applyPoolChanged(object(R"({"event":"pool_changed","collection":"vocals","rebuild_id":"v1",
                                           "phase":"rebuilding","playlist_names":["Road"]})"));
    playlists.applyPoolChanged(object(R"({"event":"pool_changed","collection":"main","rebuild_id":"m1",
                                           "phase":"rebuilding","playlist_names":[]})"));
    WidgetHarness::flush();
    QWidget *box = dialog->findChild<QWidget *>(QStringLiteral("eligible_pool_rebuilding"));
    ASSERT_NE(box, nullptr);
    QStringList lines;
    // The labels are gathered in child order, so the comparison below checks the order of the
    // lines as well as their text.
    for (QLabel *label : box->findChildren<QLabel *>())
        lines.append(label->text());
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Switching the main songs to Everything…"),
                                  QStringLiteral("Switching the vocals to \"Road\"…")}));
    reply(transport, "get_mix_status", object(R"({"status":"success"})"));
}

TEST_F(EligiblePoolSheetTest, AFailedReadOffersTryAgainWhichAsksOnce)
{
    EligiblePoolDialog *dialog = open();
    ASSERT_NE(dialog, nullptr);
    // An eligible block this client cannot read.
    reply(transport, "get_mix_status", object(R"({"status":"success","eligible":{"resident_main":"12"}})"));
    // The reply said success, but resident_main was the string "12" where a number belongs. A
    // block that cannot be read counts as a failed load, not as zero songs.
    ASSERT_NE(dialog->findChild<QWidget *>(QStringLiteral("eligible_pool_load_error")), nullptr);
    EXPECT_EQ(labelText(dialog, "eligible_pool_load_error_text"), QStringLiteral("Try again."));
    EXPECT_EQ(labelText(dialog, "eligible_pool_unknown_reason_residentNow"),
              QStringLiteral("Couldn't get this from the host. Try again."));
    auto *retry = dialog->findChild<QPushButton *>(QStringLiteral("eligible_pool_retry"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    WidgetHarness::flush();
    // Two in all: one from opening and one from the click.
    EXPECT_EQ(transport->sentFrames("get_mix_status").size(), 2u);
    // A readable count takes the error box away again without reopening the dialog.
    reply(transport, "get_mix_status", object(R"({"status":"success","eligible":{"resident_main":3}})"));
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("eligible_pool_load_error")), nullptr);
}

TEST_F(EligiblePoolSheetTest, WithoutAMixStatusStoreThePoolStagesAreNotAvailable)
{
    // Real counts are in the mix status, so Unknown below can only come from the store not being
    // handed to the sheet, not from missing data.
    applyStatus(R"({"resident_main":5})", R"({"main":{"clip_count":120,"pool_loaded":true}})");
    EligiblePoolDialog *dialog = open(false);
    ASSERT_NE(dialog, nullptr);
    // The catalog and mixReady stages are left out because they are fed by readiness and the
    // library, not by mix status.
    for (const char *id : {"inActivePlaylists", "hidden", "residentNow", "instrumentalOnly", "stillPreparing"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(labelText(dialog, QStringLiteral("eligible_pool_value_") + QString::fromLatin1(id)),
                  QStringLiteral("Unknown"));
        EXPECT_EQ(labelText(dialog, QStringLiteral("eligible_pool_unknown_reason_") + QString::fromLatin1(id)),
                  QStringLiteral("Not available yet. Update Tavolune to see this."));
    }
    reply(transport, "get_mix_status", object(R"({"status":"success"})"));
}

TEST_F(EligiblePoolSheetTest, ThePlaylistRegionsMixSourceCardExplainsWhatCanPlay)
{
    LibraryPageStores stores = pageStores();
    stores.showEligiblePool = eligiblePoolSheetOpener(sheetStores());
    // The card knows nothing of the dialog. The page passes in onDetails, and pressing the details
    // button runs it, which leads to showEligiblePool and so to the opener set above.
    stores.mixSourceCard = [this](QWidget *owner, std::function<void()> onDetails) -> QWidget * {
        return new MixSourceCard({&playlists, &t.mixStore(), nullptr, 560, true, std::move(onDetails)}, owner);
    };
    auto *page = new LibraryCurationPage(stores);
    showInWindow(page, QSize(1280, 800));
    WidgetHarness::flush();
    // Drops what the page sent while loading, so the single get_mix_status counted below belongs
    // to the click.
    transport->sent.clear();
    auto *details = ui.findAs<QPushButton>(QStringLiteral("mix-source-details"));
    ASSERT_NE(details, nullptr);
    details->click();
    WidgetHarness::flush();
    EXPECT_EQ(transport->sentFrames("get_mix_status").size(), 1u);
    bool shown = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        shown = shown || (qobject_cast<EligiblePoolDialog *>(w) && w->isVisible());
    EXPECT_TRUE(shown);
    reply(transport, "get_mix_status", object(R"({"status":"success"})"));
}
