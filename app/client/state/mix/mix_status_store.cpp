/*
 * Keeps one MixStatus value and tells readers about its changes through `changed()`. Replies and
 * pushes go through free transition functions that alter the value in place, and their outcome
 * decides whether to emit. Telemetry lines come back through a callback and log lines as a
 * returned note, which the private helpers write out.
 */
#include "state/mix/mix_status_store.h"

#include "kit/log/app_log.h"
#include "kit/log/action_telemetry.h"

MixStatusStore::MixStatusStore(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{}

void MixStatusStore::writeTelemetry(const QString &line) const
{
    logActionTelemetry(line, m_clock);
}

void MixStatusStore::logNote(const std::optional<StatusLogNote> &note) const
{
    if (!note)
        return;
    const QString tag = QStringLiteral("mix-status");
    if (note->level == StatusLogNote::Level::Warning)
        AppLog::w(tag, note->summary);
    else
        AppLog::d(tag, note->summary);
}

void MixStatusStore::applyFromWire(const json::object &reply)
{
    // Read before the transition, which may set the flag itself. Of two failed replies in a row,
    // the first finds false here and notifies, while the second finds true and stays silent.
    const bool wasUnavailable = m_status.statusUnavailable;
    const bool success = jsonString(reply, "status") == std::optional<std::string_view>("success");
    applyMixStatusReply(m_status, reply, [this](const QString &line) { writeTelemetry(line); });
    // A failed reply notifies only when it newly marks the status unavailable.
    if (success || !wasUnavailable)
        emit changed();
}

void MixStatusStore::markStatusUnavailable()
{
    if (markMixStatusUnavailable(m_status))
        emit changed();
}

void MixStatusStore::applyPoolChanged(const json::object &push)
{
    const auto outcome = applyPoolChangedPush(m_status, push);
    logNote(outcome.note);
    if (outcome.applied)
        emit changed();
}

void MixStatusStore::applyActivationChanged(const json::object &push)
{
    const auto outcome = applyActivationChangedPush(m_status, push);
    logNote(outcome.note);
    if (outcome.applied)
        emit changed();
}

void MixStatusStore::applyTransportAck(bool playing)
{
    if (applyPlayingFlag(m_status, playing, [this](const QString &line) { writeTelemetry(line); }))
        emit changed();
}

void MixStatusStore::noteThemeKept(const QString &description, std::optional<int> intentId)
{
    m_status.keptThemeDescription = description;
    m_status.keptThemeIntentId = intentId;
    // Checks counted for an earlier kept theme must not count towards this one.
    m_status.keptThemeChecks = 0;
    emit changed();
}

void MixStatusStore::withdrawPlayableCount()
{
    if (!m_status.playableCount)
        return;
    m_status.playableCount.reset();
    emit changed();
}

void MixStatusStore::reset()
{
    // This also forgets the last telemetry keys, so a line already written can be written again.
    m_status = MixStatus{};
    emit changed();
}
