/*
 * Setters and a coroutine slot for state that the roll page's parts watch through `changed()`.
 */
#include "state/roll_page/roll_page_stores.h"

#include "generated/product_copy.h"

#include <QPointer>

void RollViewportStore::setView(const RollViewport &view)
{
    m_view = view;
    emit changed();
}

void RollPickerOpen::setValue(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    emit changed();
}

void InspectorActionSlot::setRunning(std::optional<QString> name)
{
    m_running = std::move(name);
    emit changed();
}

QCoro::Task<bool> InspectorActionSlot::run(QString name, std::function<QCoro::Task<>()> action)
{
    if (m_running)
        co_return false;
    // Taken before the first suspension, so a caller arriving while the action waits finds the
    // slot busy.
    setRunning(std::move(name));
    // The slot may be destroyed while the action is suspended. QPointer then reads null, and the
    // code after the await leaves the dead object's members alone.
    QPointer<InspectorActionSlot> self(this);
    try {
        co_await action();
    } catch (...) {
        if (self)
            self->setRunning(std::nullopt);
        throw;
    }
    if (self)
        self->setRunning(std::nullopt);
    co_return true;
}

QString inspectorActionBusyMessage(const std::optional<QString> &running)
{
    return ProductCopy::mixInspectorActionBusy(running.value_or(QStringLiteral("Another change")));
}
