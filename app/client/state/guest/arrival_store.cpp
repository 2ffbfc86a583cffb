/*
 * Holds a person's first-run choices and a pending device approval, backed by preferences. load
 * fills the state from what was stored and announces it once; the later calls change memory first,
 * emit the signal, and mostly write the preference last, so listeners should read the store rather
 * than the preferences.
 */
#include "state/guest/arrival_store.h"

#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "kit/log/iso_time.h"
#include "kit/preferences.h"

namespace {

const QString kArrivalStoreTag = QStringLiteral("arrival");

} // namespace

ArrivalStore::ArrivalStore(Preferences &preferences, Clock &clock, FirstContactRecorder *recorder, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_clock(clock)
    , m_recorder(recorder)
{}

void ArrivalStore::load()
{
    if (const std::optional<QString> stored = m_preferences.getString(kRoleKey)) {
        m_role = arrivalRoleNamed(*stored);
        // Removing an unknown name means the next load finds no role instead of warning again.
        if (!m_role) {
            AppLog::w(kArrivalStoreTag, QStringLiteral("unknown persisted arrival role — asking again"), *stored);
            m_preferences.remove(kRoleKey);
        }
    }
    m_resolved = m_preferences.getBool(kResolvedKey).value_or(false);
    m_pendingApproval = readPendingApproval();
    m_loaded = true;
    if (m_recorder)
        m_recorder->record(FirstContactStage::FirstOpen);
    emit changed();
}

// Gives an approval only when both it and its time can be read and its age is within the limit,
// the exact limit included. Unreadable or expired entries are deleted on the way, so reading also
// changes the preferences.
std::optional<DeviceApproval> ArrivalStore::readPendingApproval()
{
    const std::optional<QString> stored = m_preferences.getString(kPendingApprovalKey);
    if (!stored)
        return std::nullopt;
    std::optional<DeviceApproval> approval;
    std::optional<WallTime> at;
    const auto parsed = parseJson(stored->toStdString());
    if (parsed && parsed->is_object()) {
        const json::object &map = parsed->as_object();
        if (const json::value *entry = jsonMember(map, "approval"))
            approval = DeviceApproval::fromJson(*entry);
        if (const std::optional<QString> when = jsonQString(map, "at"))
            at = parseIsoTime(*when);
    }
    if (!approval || !at) {
        AppLog::w(kArrivalStoreTag, QStringLiteral("unreadable pending device approval — dropped"));
        m_preferences.remove(kPendingApprovalKey);
        return std::nullopt;
    }
    if (m_clock.now() - *at <= kApprovalLifetime)
        return approval;
    AppLog::i(kArrivalStoreTag, QStringLiteral("pending device approval expired — dropped"));
    m_preferences.remove(kPendingApprovalKey);
    return std::nullopt;
}

void ArrivalStore::choose(ArrivalRole role)
{
    m_role = role;
    if (m_recorder)
        m_recorder->record(FirstContactStage::Role, role);
    emit changed();
    m_preferences.setString(kRoleKey, arrivalRoleName(role));
}

// Forgets the role alone; the resolved mark and a pending approval stay.
void ArrivalStore::startOver()
{
    m_role.reset();
    emit changed();
    m_preferences.remove(kRoleKey);
}

// Repeated calls neither signal nor write again.
void ArrivalStore::markResolved()
{
    if (m_resolved)
        return;
    m_resolved = true;
    emit changed();
    m_preferences.setBool(kResolvedKey, true);
}

void ArrivalStore::clearPendingApproval(const DeviceApproval &approval)
{
    // Only the approval the caller dealt with is cleared; if another one is pending, or none,
    // nothing happens.
    if (m_pendingApproval != approval)
        return;
    m_pendingApproval.reset();
    m_preferences.remove(kPendingApprovalKey);
    emit changed();
}
