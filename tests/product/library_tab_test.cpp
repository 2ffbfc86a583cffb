// The Library tab of the assembled program: a mix of the whole library starts from there while no
// playlist is open.
#include "product_rig.h"

#include "state/mix/mix_store.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class ProductLibraryTab : public ProductTest
{
protected:
    /// The visible control with the key, now, without waiting.
    [[nodiscard]] QWidget *showingNow(const QString &key) const
    {
        for (QWidget *w : rig.window->findChildren<QWidget *>(key)) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
};

TEST_F(ProductLibraryTab, OffersMixMyMusicAndTheOpeningSongWhileNoPlaylistIsOpen)
{
    rig.asReturningGuest();
    rig.withNoCrashReports();
    rig.launch();
    ASSERT_TRUE(rig.waitForShell());
    ASSERT_TRUE(waitUntil([&] { return rig.stores().mixStore->wsStatus() == LinkStatus::Connected; },
                          ProductRig::kLimitMs));
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-library")));

    auto *mix = rig.shown<QPushButton>(QStringLiteral("library_mix_my_music"));
    ASSERT_NE(mix, nullptr) << "no \"Mix my music\" on the Library tab";
    EXPECT_TRUE(mix->text().contains(QStringLiteral("Mix my music"))) << mix->text().toStdString();
    auto *chip = rig.shown<QPushButton>(QStringLiteral("start_with_chip"));
    ASSERT_NE(chip, nullptr) << "no opening-song chip beside it";
    EXPECT_TRUE(chip->text().contains(QStringLiteral("Opening song: Auto"))) << chip->text().toStdString();

    // An open playlist has its own mix; back on the whole library, the controls are there again.
    ProductRig::clickAt(rig.shown(QStringLiteral("library_curation_playlist_open_Road")));
    ASSERT_NE(rig.shown(QStringLiteral("open_playlist_Road")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return showingNow(QStringLiteral("library_mix_my_music")) == nullptr; },
                          ProductRig::kLimitMs))
        << "\"Mix my music\" stays over an open playlist";
    ProductRig::clickAt(rig.shown(QStringLiteral("open_playlist_back")));
    EXPECT_NE(rig.shown(QStringLiteral("library_mix_my_music")), nullptr);
    EXPECT_NE(rig.shown(QStringLiteral("start_with_chip")), nullptr);
}

} // namespace
