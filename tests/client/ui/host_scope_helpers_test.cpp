#include "widgets/host_scope/host_scope_helpers.h"

#include "main/host_scoped_stores.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"

#include <gtest/gtest.h>

namespace {

// Makes the scope raise its arrival counter: a clear, then the new host answers.
void arrive(HostScope &scope)
{
    scope.clear("test");
    scope.hostAnswered();
}

} // namespace

TEST(HostArrivalReload, ReloadsAfterTheFrameOnlyWhileTheScreenExists)
{
    HostScope scope;
    int loads = 0;
    auto *screen = new QWidget;
    new HostArrivalReload(scope, screen, [&] { ++loads; });
    arrive(scope);
    EXPECT_EQ(loads, 0); // not inside the scope's notification
    WidgetHarness::flush();
    EXPECT_EQ(loads, 1);

    arrive(scope);
    delete screen; // gone before the queued call
    WidgetHarness::flush();
    EXPECT_EQ(loads, 1);
}

TEST(HostScopedSubtree, ANewChildForEveryEpoch)
{
    HostScope scope;
    WidgetHarness ui;
    int made = 0;
    auto *subtree = new HostScopedSubtree(scope, [&](QWidget *parent) {
        ++made;
        return new QWidget(parent);
    });
    ui.show(subtree, QSize(200, 200));
    QPointer<QWidget> first = subtree->child();
    ASSERT_TRUE(first);
    scope.clear("one");
    ui.flush();
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(subtree->child(), nullptr);
    EXPECT_TRUE(subtree->child()->isVisible());
}

TEST(HostScopeBinding, GivesTheStoresWhileItLivesAndNothingAfter)
{
    TestStores t;
    HostScope &scope = t.hostScope();
    scope.sessionDials("10.0.0.1:6789");
    auto *binding = new HostScopeBinding(scope, t.stores(), new QWidget);
    EXPECT_FALSE(scope.currentKey().has_value()); // mounting the root forgets the key
    const auto expected = hostScopedStoresIn(t.stores());
    ASSERT_FALSE(expected.empty());

    // A reset notifies the store's listeners: the mix store hears the clear only while bound.
    int mixResets = 0;
    QObject::connect(&t.mixStore(), &MixStore::changed, [&] { ++mixResets; });
    scope.clear("with binding");
    EXPECT_EQ(mixResets, 1);

    delete binding;
    scope.clear("without binding");
    EXPECT_EQ(mixResets, 1);
}
