/*
 * Ties widgets to the current host through signals and registrations on the host scope. An arrival
 * reloads a screen's data and keeps its widgets, while a new epoch throws a whole subtree away and
 * builds it again. The root wrapper lends the scope its stores for as long as it lives, and
 * notices are limited by a claim per signature.
 */
#include "widgets/host_scope/host_scope_helpers.h"

#include "main/host_scoped_stores.h"
#include "state/host_scope.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/style/palette.h"

#include <QVBoxLayout>

HostArrivalReload::HostArrivalReload(HostScope &scope, QWidget *screen, std::function<void()> loadForHost)
    : QObject(screen)
    , m_screen(screen)
    , m_loadForHost(std::move(loadForHost))
{
    connect(&scope, &HostScope::arrivalsChanged, this, [this] {
        // While the screen is being destroyed, this child can still exist for a moment after the
        // QPointer was cleared.
        if (!m_screen)
            return;
        afterFrame(m_screen.data(), [this] {
            if (m_loadForHost)
                m_loadForHost();
        });
    });
}

HostScopedSubtree::HostScopedSubtree(HostScope &scope, Factory factory, QWidget *parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&scope, &HostScope::epochChanged, this, &HostScopedSubtree::rebuild);
    rebuild();
}

void HostScopedSubtree::rebuild()
{
    // The old child may be the one whose action changed the host, so it is still on the stack: it
    // leaves the tree and goes once the event loop returns.
    if (QWidget *old = m_child) {
        old->hide();
        // Once detached, the old widget has no owner, and m_child is overwritten below, so
        // deleteLater is what frees it.
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_child = m_factory ? m_factory(this) : nullptr;
    if (m_child)
        layout()->addWidget(m_child);
}

HostScopeBinding::HostScopeBinding(HostScope &scope, const AppStores &stores, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
    , m_stores(stores)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    scope.rootMounted();
    scope.addSource(this, [this] { return hostScopedStoresIn(m_stores); });
}

// The registered source captures this, so it must be gone before m_stores is. The scope may have
// died first, hence the QPointer check.
HostScopeBinding::~HostScopeBinding()
{
    if (m_scope)
        m_scope->removeSource(this);
}

void showOncePerHostNotice(OncePerHost &claims, const QString &signature, QWidget *from, const QString &text,
                           const QString &key, const QString &dismissKey)
{
    if (!claims.claim(signature))
        return;
    OverlayLayer *layer = nearestOverlayLayer(from);
    if (!layer) {
        claims.release(signature);
        return;
    }
    MessageBarSpec spec;
    spec.text = text;
    spec.background = Palette::failureRed;
    spec.duration = std::chrono::seconds(30);
    spec.actionLabel = QStringLiteral("Dismiss");
    spec.actionKey = dismissKey;
    spec.key = key;
    spec.onAction = [] {}; // the layer hides the bar whose action was pressed
    layer->showMessageBar(std::move(spec));
}
