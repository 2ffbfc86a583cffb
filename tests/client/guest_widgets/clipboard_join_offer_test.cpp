/*
 * Drives the clipboard offer through a shown window. The rig puts a ClipboardJoinOffer on a
 * clipboard source it shares with the test, and a simulated return to the foreground makes the
 * offer read again. With HeldText the text is there as soon as it is read; with HeldClipboard a
 * read stays open until the test finishes it by index, so answers can come late or out of order.
 */
#include "guest_widget_fakes.h"

#include "support/widgets/widget_harness.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

const QString kLink = QStringLiteral("https://") + joinLinkHost() + QStringLiteral("/join#s=secret-1&h=inst-1");

// Emits the signal by hand, so the offer reacts as it would to a real switch. The flush lets the
// result reach the widgets before the test looks at them.
void comeBack(Qt::ApplicationState state = Qt::ApplicationActive)
{
    emit qGuiApp->applicationStateChanged(state);
    WidgetHarness::flush();
}

template<class Source>
struct OfferRig
{
    std::shared_ptr<Source> source = std::make_shared<Source>();
    QStringList used;
    WidgetHarness harness;
    QPointer<ClipboardJoinOffer> offer;

    OfferRig()
    {
        auto *host = new QWidget;
        auto *column = new QVBoxLayout(host);
        offer = new ClipboardJoinOffer([this](const QString &link) { used << link; }, source, {}, {}, host);
        column->addWidget(offer);
        column->addStretch(1);
        harness.show(host, QSize(400, 300));
    }
    bool offered() { return harness.shows(QStringLiteral("clipboard-join-offer")); }
};

} // namespace

TEST(ClipboardJoinOffer, OffersTheTrimmedLinkOnShowAndFollowsTheForeground)
{
    OfferRig<HeldText> rig;
    // Showing the window may also activate the application, which reads again.
    const int atShow = rig.source->reads;
    EXPECT_GE(atShow, 1) << "read on coming on screen";
    EXPECT_FALSE(rig.offered());
    EXPECT_EQ(rig.offer->height(), 0) << "no link takes no room";

    rig.source->text = QStringLiteral("\r\n  ") + kLink + QStringLiteral("\n");
    comeBack(Qt::ApplicationInactive);
    EXPECT_EQ(rig.source->reads, atShow) << "only a return to the foreground reads";
    comeBack();
    ASSERT_TRUE(rig.offered());
    rig.harness.click(rig.harness.find(QStringLiteral("clipboard-join-use")));
    EXPECT_EQ(rig.used, QStringList{kLink});
    EXPECT_TRUE(rig.offered()) << "pressing keeps the offer until the next probe";

    rig.source->text = QStringLiteral("https://elsewhere.test/join#s=a&h=b");
    comeBack();
    EXPECT_FALSE(rig.offered());
    rig.source->text = kLink;
    rig.source->refuse = true;
    comeBack();
    EXPECT_FALSE(rig.offered()) << "a refused read is an empty clipboard";
}

TEST(ClipboardJoinOffer, OnlyTheLatestReadIsOfferedAndAGoneOfferDropsItsRead)
{
    OfferRig<HeldClipboard> rig;
    // Activation at show may add a read, so the test counts from the last one. If show made one
    // read, last is 0 and the two returns below bring the size to 3, with indexes 1 and 2.
    const std::size_t last = rig.source->reads.size() - 1;
    rig.source->finish(last, kLink);
    WidgetHarness::flush();
    ASSERT_TRUE(rig.offered());

    comeBack();
    EXPECT_FALSE(rig.offered()) << "the offer goes while the clipboard is read";
    comeBack();
    ASSERT_EQ(rig.source->reads.size(), last + 3);
    rig.source->finish(last + 2, QStringLiteral("not a link"));
    WidgetHarness::flush();
    rig.source->finish(last + 1, kLink);
    WidgetHarness::flush();
    EXPECT_FALSE(rig.offered()) << "an earlier read finishing late changes nothing";

    comeBack();
    // Read last + 3 is still open when the offer goes, so its answer arrives with no widget left
    // to take it.
    delete rig.offer.data();
    rig.source->finish(last + 3, kLink);
    WidgetHarness::flush();
    EXPECT_TRUE(rig.used.isEmpty());
}
