/*
 * Store notifications become one queued check that compares whether the link is usable now with
 * what the last check saw. A step from unusable to usable starts a read if the owner's rule still
 * asks for one. That read and the owner's own calls share one guarded coroutine: a call that
 * arrives during a read leaves a flag and returns at once.
 */
#include "widgets/refetch_on_reconnect.h"

#include "kit/fatal_handler.h"
#include "state/mix/mix_store.h"

RefetchOnReconnect::RefetchOnReconnect(QWidget *attached, std::function<QCoro::Task<>()> readRow,
                                       std::function<bool()> needsReadOnReconnect, QObject *parent)
    : QObject(parent)
    , m_attached(attached)
    , m_readRow(std::move(readRow))
    , m_needsReadOnReconnect(std::move(needsReadOnReconnect))
{}

RefetchOnReconnect::~RefetchOnReconnect()
{
    unbind();
}

void RefetchOnReconnect::bind(MixStore *mix, GuestSessionPhaseSource *guest)
{
    if (m_mix == mix && m_guest == guest)
        return;
    unbind();
    m_mix = mix;
    m_guest = guest;
    m_wasUsable = usable();
    if (mix)
        connect(mix, &MixStore::changed, this, &RefetchOnReconnect::onStoreChanged);
    if (guest)
        connect(guest, &GuestSessionPhaseSource::changed, this, &RefetchOnReconnect::onStoreChanged);
}

void RefetchOnReconnect::unbind()
{
    if (m_mix)
        disconnect(m_mix, nullptr, this, nullptr);
    if (m_guest)
        disconnect(m_guest, nullptr, this, nullptr);
    m_mix = nullptr;
    m_guest = nullptr;
}

bool RefetchOnReconnect::usable() const
{
    if (!m_mix || m_mix->connection().wsStatus != LinkStatus::Connected)
        return false;
    if (!m_guest)
        return true;
    const QString phase = m_guest->phase();
    return phase == QLatin1String("idle") || phase == QLatin1String("joined");
}

void RefetchOnReconnect::onStoreChanged()
{
    // Notifications in a row fold into one check, run once the current piece of work is done.
    if (m_checkScheduled)
        return;
    m_checkScheduled = true;
    QMetaObject::invokeMethod(this, &RefetchOnReconnect::checkUsable, Qt::QueuedConnection);
}

void RefetchOnReconnect::checkUsable()
{
    // Cleared before the rule and the read run, so a store change they raise queues a new check.
    m_checkScheduled = false;
    if (!m_attached)
        return;
    const bool now = usable();
    const bool rise = now && !m_wasUsable;
    // Stored before the rule is asked, so a rise the rule turns down is used up until the link
    // drops again.
    m_wasUsable = now;
    if (rise && m_needsReadOnReconnect && m_needsReadOnReconnect())
        fireAndForget(runRowRead(), QStringLiteral("read on reconnect")); // awaited by nobody
}

QCoro::Task<> RefetchOnReconnect::runRowRead()
{
    if (m_reading) {
        m_readAgain = true;
        co_return;
    }
    QPointer<RefetchOnReconnect> self(this);
    m_reading = true;
    try {
        co_await m_readRow();
    } catch (...) {
        if (self)
            m_reading = false;
        throw;
    }
    if (!self)
        co_return;
    m_reading = false;
    if (!std::exchange(m_readAgain, false))
        co_return;
    // The guard is already down, so the nested call really reads; the conditions are asked anew
    // because the link may have dropped meanwhile.
    if (m_attached && usable() && m_needsReadOnReconnect && m_needsReadOnReconnect())
        co_await runRowRead();
}
