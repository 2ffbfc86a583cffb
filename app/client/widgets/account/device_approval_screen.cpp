/*
 * Turns the arrival store's pending approval into a visible screen. The store's changed signal
 * leads to sync(), which asks the builder for a new widget when the approval differs from the one
 * last shown. The screen's done callback goes back to the store to clear the approval.
 */
#include "widgets/account/device_approval_screen.h"

#include "state/guest/arrival_store.h"
#include "widgets/account/device_approval_page.h"

#include <QVBoxLayout>

DeviceApprovalScreenBuilder deviceApprovalScreenBuilder()
{
    return [](const DeviceApprovalScreenContext &context, const DeviceApproval &approval,
              std::function<void()> onDone) -> QWidget * {
        // A null result means no screen can be made from this context; sync() accepts it and shows
        // nothing.
        if (!context.store || !context.grants || !context.loggedPlatforms)
            return nullptr;
        return new DeviceApprovalPage(*context.store,
                                      DeviceApprovalLink{approval.userCode, approval.hostInstallId, approval.secret},
                                      DeviceApprovalPage::Calls{*context.grants, context.pairer, context.presence},
                                      *context.loggedPlatforms, std::move(onDone));
    };
}

KeyedDeviceApprovalScreen::KeyedDeviceApprovalScreen(ArrivalStore &arrival, DeviceApprovalScreenContext context,
                                                     DeviceApprovalScreenBuilder builder, QWidget *parent)
    : QWidget(parent)
    , m_arrival(&arrival)
    , m_context(std::move(context))
    , m_builder(std::move(builder))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Connected before the first sync(), which picks up an approval that was already pending.
    connect(&arrival, &ArrivalStore::changed, this, &KeyedDeviceApprovalScreen::sync);
    sync();
}

void KeyedDeviceApprovalScreen::sync()
{
    const std::optional<DeviceApproval> pending = m_arrival ? m_arrival->pendingApproval() : std::nullopt;
    if (!pending || pending == m_shown)
        return;
    m_shown = pending;
    // Deletion is deferred because a change can arrive from within the old screen's own click;
    // hiding it keeps both from showing meanwhile.
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    // The callback holds its own approval and a guarded store pointer, so it clears the approval
    // it was made for and does nothing once the store is gone.
    QPointer<ArrivalStore> arrival = m_arrival;
    const DeviceApproval approval = *pending;
    m_current = m_builder(m_context, approval, [arrival, approval] {
        if (arrival)
            arrival->clearPendingApproval(approval);
    });
    if (m_current)
        layout()->addWidget(m_current);
}
