/*
 * Mirrors the monitor's phase and the permission to invite into the host's Dock menu. Each monitor
 * change recomputes the pair, and only a pair that differs from the last one is sent, without
 * waiting for the host.
 */
#include "services/morvant/morvant_dock.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "services/morvant/morvant_monitor.h"

#include <exception>

MorvantDockBinding::MorvantDockBinding(MorvantMonitor &monitor, MorvantDockPublisher publisher,
                                       std::function<bool()> canInvite, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_publisher(publisher)
    , m_canInvite(std::move(canInvite))
{}

void MorvantDockBinding::attach()
{
    connect(&m_monitor, &MorvantMonitor::changed, this, &MorvantDockBinding::refresh);
    // Publishes the state the monitor already has, which would otherwise wait for its next change.
    refresh();
}

void MorvantDockBinding::refresh()
{
    Published pair;
    if (const auto &status = m_monitor.status())
        pair.phase = morvantPhaseWire(status->phase);
    // The callback is asked only while the phase is "running"; a missing callback counts as no.
    pair.canInvite = pair.phase == QStringLiteral("running") && m_canInvite && m_canInvite();
    if (m_last == pair)
        return;
    m_last = pair;
    fireAndForget(publish(pair), QStringLiteral("morvant dock publish"));
}

QCoro::Task<> MorvantDockBinding::publish(Published pair)
{
    // Failures end here as a log entry, so a host that does not take the call cannot disturb the
    // caller.
    try {
        co_await m_publisher.publish(pair.canInvite, pair.phase);
    } catch (const std::exception &e) {
        AppLog::w(QStringLiteral("morvant"), QStringLiteral("could not update the Dock menu"),
                  QString::fromUtf8(e.what()));
    }
}
