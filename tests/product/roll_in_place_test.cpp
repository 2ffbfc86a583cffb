// The mix view the engine sends after an edit reaches the program's store and roll in place: the
// sections the edit left alone stay the records the store held, and the roll shows the edit.
#include "product_rig.h"

#include "state/mix/mix_store.h"
#include "widgets/roll/piano_roll.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

constexpr const char *kLetter = "distant-letter-7a1de3f6cac4";
constexpr const char *kFrontier = "distant-frontier-a94d307f5358";

// Searches depth first and stops at the first match, so a tile also counts as showing a clip that
// only one of its nested nodes carries.
bool shows(const RollNode &node, const std::string &clipId)
{
    if (node.clipId == clipId)
        return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const RollNode &child) { return shows(child, clipId); });
}

class ProductRollInPlace : public ProductTest
{};

} // namespace

TEST_F(ProductRollInPlace, AnEditsViewKeepsTheSectionsItLeftAloneAndTheRollShowsTheEdit)
{
    rig.asReturningGuest();
    rig.withNoCrashReports();
    rig.launch();
    ASSERT_TRUE(rig.waitForShell());
    MixStore &store = *rig.stores().mixStore;
    ASSERT_TRUE(waitUntil([&] { return store.wsStatus() == LinkStatus::Connected; }, ProductRig::kLimitMs));
    QWidget *tab = rig.shown(QStringLiteral("nav-tab-mix"));
    ASSERT_NE(tab, nullptr);
    (void)ProductRig::clickAt(tab);
    auto *roll = rig.shown<PianoRoll>(QStringLiteral("piano_roll"));
    ASSERT_NE(roll, nullptr);
    const QString tile = QStringLiteral("sm:0:0@0.0");
    // The lookup is repeated at each poll and tested before it is dereferenced, since the tile may
    // not exist yet. Passing fixes the starting point: the tile offers kFrontier while the first
    // section, checked below, plays kLetter.
    ASSERT_TRUE(waitUntil([&] { return roll->find(tile) && shows(*roll->find(tile), kFrontier); },
                          ProductRig::kLimitMs));
    // Taken before the click, as the baseline for both the content and the identity of each
    // section.
    const MixSegments before = store.segments();
    ASSERT_TRUE(before && !before->empty());
    ASSERT_EQ(before->front()->instrumentalClipId, kLetter);

    QRectF at;
    // This lookup also fills in the tile's rectangle, whose centre is then clicked on the roll
    // itself.
    ASSERT_TRUE(roll->find(tile, &at));
    (void)ProductRig::clickAt(roll, at.center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return store.segments()->front()->instrumentalClipId == kFrontier; },
                          ProductRig::kLimitMs));
    const MixSegments after = store.segments();
    int kept = 0;
    for (std::size_t i = 0; i < after->size() && i < before->size(); ++i) {
        // Sections are paired by index up to the shorter list; a pair whose content differs
        // belongs to the edit and may be a new record.
        if (!sameSectionContent(*(*before)[i], *(*after)[i]))
            continue;
        // Compares the entries, not what they point to, so an equal copy fails.
        EXPECT_EQ((*before)[i], (*after)[i]) << "section " << i << " was read into a new record";
        ++kept;
    }
    // Without this count the loop could pass having compared nothing.
    EXPECT_GT(kept, 0) << "the edit's view changed every section";
    EXPECT_TRUE(waitUntil([&] { return roll->find(tile) && shows(*roll->find(tile), kLetter); }, ProductRig::kLimitMs))
        << "the up-next row does not offer the song that played before";
}
