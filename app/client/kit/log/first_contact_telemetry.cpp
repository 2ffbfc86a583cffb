/*
 * Turns first-contact stages into action telemetry lines, skipping a stage whose preference flag
 * is already true. record checks and queues an entry, then posts drain to the event loop; drain
 * passes entries to runOne from the front and emits settled once the queue is empty. m_draining,
 * shared by both, keeps one drain scheduled at a time.
 */
#include "kit/log/first_contact_telemetry.h"

#include "kit/log/action_telemetry.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"

#include <QMetaObject>

#include <stdexcept>
#include <typeinfo>

FirstContactTelemetry::FirstContactTelemetry(Preferences &preferences, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_clock(clock)
{}

QString firstContactStageWireName(FirstContactStage stage)
{
    switch (stage) {
    case FirstContactStage::FirstOpen:
        return QStringLiteral("first_open");
    case FirstContactStage::Role:
        return QStringLiteral("role");
    case FirstContactStage::WaitingRoom:
        return QStringLiteral("waiting_room");
    case FirstContactStage::ShareTapped:
        return QStringLiteral("share_tapped");
    }
    return {};
}

QString firstContactRoleName(FirstContactRole role)
{
    switch (role) {
    case FirstContactRole::Host:
        return QStringLiteral("host");
    case FirstContactRole::Join:
        return QStringLiteral("join");
    case FirstContactRole::Remote:
        return QStringLiteral("remote");
    case FirstContactRole::Waiting:
        return QStringLiteral("waiting");
    }
    return {};
}

QString firstContactMarkerKey(FirstContactStage stage)
{
    // The key is stored on the device, so changing the prefix or a wire name leaves old flags
    // unfound and logs those stages again. FirstOpen gives "tavolune_first_contact_v1_first_open".
    return QStringLiteral("tavolune_first_contact_v1_") + firstContactStageWireName(stage);
}

void FirstContactTelemetry::record(FirstContactStage stage, std::optional<FirstContactRole> role)
{
    if ((stage == FirstContactStage::Role) != role.has_value())
        throw std::invalid_argument("Only the role stage requires a role");
    m_queue.emplace_back(stage, role);
    // Three records made before the event loop turns share one posted drain, and one made while an
    // entry runs is picked up by the same loop.
    if (!m_draining) {
        m_draining = true;
        QMetaObject::invokeMethod(this, &FirstContactTelemetry::drain, Qt::QueuedConnection);
    }
}

void FirstContactTelemetry::drain()
{
    while (!m_queue.empty()) {
        const auto [stage, role] = m_queue.front();
        runOne(stage, role);
        // Popped only after it ran, so pending still counts the entry in progress.
        m_queue.pop_front();
    }
    // Cleared before the signal, so that a slot which calls record gets a new drain posted.
    m_draining = false;
    emit settled();
}

void FirstContactTelemetry::runOne(FirstContactStage stage, std::optional<FirstContactRole> role)
{
    try {
        const QString key = firstContactMarkerKey(stage);
        if (m_preferences.getBool(key) == true)
            return;
        QString line = QStringLiteral("first_contact schema=1 stage=") + firstContactStageWireName(stage);
        if (role)
            line += QStringLiteral(" role=") + firstContactRoleName(*role);
        // The line goes first: a marker that cannot be kept means the stage is logged again next time.
        logActionTelemetry(line, m_clock);
        m_preferences.setBool(key, true);
        if (!m_preferences.sync())
            throw std::runtime_error("First-contact marker write refused");
    } catch (const std::exception &e) {
        // The failure ends here as a warning, so drain still pops this entry and goes on to the
        // next; it is not retried in this pass.
        AppLog::w(QStringLiteral("first-contact"), QStringLiteral("Could not record funnel stage"),
                  firstContactStageWireName(stage) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}
