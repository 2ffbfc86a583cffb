/*
 * Fetches the list of devices paired with the host, and revokes all pairings on request. refresh()
 * and forgetAll() share one frame: begin() marks the store busy and clears the last error, read()
 * fetches and parses the list, and end() clears the busy mark. Failures don't reach the caller as
 * exceptions; they become an error kind, a short reason and sometimes a detail text. A ticket
 * taken before each wait keeps an answer from a previous host out of the fields.
 */
#include "state/guest/paired_devices_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/log/iso_time.h"
#include "models/reply_details.h"

#include <QPointer>

#include <utility>

namespace {

const QString kPairedDevicesStoreTag = QStringLiteral("paired-devices");
const QString kTryAgain = QStringLiteral("Try again.");

// A missing member is named "null" too, so the messages don't tell an absent key from an explicit
// null.
QString typeName(const json::value *value)
{
    return value ? QString::fromLatin1(jsonTypeName(*value)) : QStringLiteral("null");
}

std::optional<WallTime> parseUtc(const json::object &entry, std::string_view key)
{
    const std::optional<QString> text = jsonQString(entry, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return parseIsoTime(*text);
}

} // namespace

// The id and the `stale` flag are required, as a row without them couldn't be told apart or
// judged; the GUID and both times may be missing and are then left empty.
PairedDevice PairedDevice::fromWire(const json::value &value)
{
    const json::object *entry = value.if_object();
    if (!entry)
        throw PairedDevicesWireException(QStringLiteral("a devices entry is ") + typeName(&value)
                                         + QStringLiteral(", not an object"));
    const std::optional<QString> pairingId = jsonQString(*entry, "pairing_id");
    if (!pairingId || pairingId->isEmpty())
        throw PairedDevicesWireException(QStringLiteral(
            "a devices entry has no pairing_id — the list could not name which record a row stands for"));
    const json::value *stale = jsonMember(*entry, "stale");
    if (!stale || !stale->is_bool())
        throw PairedDevicesWireException(QStringLiteral("devices entry ") + *pairingId
                                         + QStringLiteral(" has no `stale` flag (got ") + typeName(stale) + u')');
    PairedDevice device;
    device.pairingId = *pairingId;
    if (auto guid = jsonQString(*entry, "device_guid"); guid && !guid->isEmpty())
        device.deviceGuid = std::move(guid);
    device.created = parseUtc(*entry, "created");
    device.lastSeen = parseUtc(*entry, "last_seen");
    device.stale = stale->as_bool();
    return device;
}

PairedDevicesStore::PairedDevicesStore(HostScope &hostScope, PairedDevicesCalls calls, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_calls(std::move(calls))
{}

// forgetAll() relies on the error being cleared here: after its re-read it takes an empty
// m_errorKind as success.
void PairedDevicesStore::begin()
{
    m_busy = true;
    m_errorKind.reset();
    m_error.reset();
    m_errorDetail.clear();
    m_forgetFailed = false;
    emit changed();
}

void PairedDevicesStore::end(const HostTicket &ticket)
{
    // With a stale ticket the busy mark belongs to the new host, whose own request may be running,
    // so it isn't cleared here.
    if (!ticket.valid())
        return;
    m_busy = false;
    emit changed();
}

QCoro::Task<> PairedDevicesStore::refresh()
{
    if (m_busy)
        co_return;
    QPointer self(this);
    const HostTicket ticket = m_hostScope.ticket();
    begin();
    co_await read();
    // The store may have been destroyed during the read, and end() uses its members.
    if (self)
        end(ticket);
}

// Leaves m_busy alone, because the caller holds it: forgetAll() runs this inside its own busy
// span, where refresh() would return at once. The outcome is left in the fields, with m_errorKind
// empty on success.
QCoro::Task<> PairedDevicesStore::read()
{
    QPointer self(this);
    const HostTicket ticket = m_hostScope.ticket();
    try {
        const json::object reply = co_await m_calls.getPairedDevices();
        if (!self || !ticket.valid())
            co_return;
        if (jsonString(reply, "status") != "success") {
            recordRefusal(reply, QStringLiteral("get_paired_devices"));
            co_return;
        }
        const json::value *list = jsonMember(reply, "devices");
        if (!list || !list->is_array())
            throw PairedDevicesWireException(QStringLiteral("the reply carried no devices list (got ") + typeName(list)
                                             + u')');
        // Parsed into a local list first, so one malformed entry among ten throws before m_devices
        // changes and the earlier list stays whole.
        std::vector<PairedDevice> devices;
        for (const json::value &entry : list->as_array())
            devices.push_back(PairedDevice::fromWire(entry));
        m_devices = std::move(devices);
        // Set for an empty list too, which tells "no paired devices" from "not read yet".
        m_loaded = true;
    } catch (const PairedDevicesWireException &e) {
        AppLog::w(kPairedDevicesStoreTag, QStringLiteral("get_paired_devices reply was malformed"), e.text());
        if (self && ticket.valid()) {
            m_errorKind = PairedDevicesErrorKind::Engine;
            m_error = kTryAgain;
            m_errorDetail = e.message();
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        AppLog::w(kPairedDevicesStoreTag, QStringLiteral("get_paired_devices failed"), FatalHandler::describe(failure));
        if (self && ticket.valid())
            recordTransport(failure);
    }
}

void PairedDevicesStore::recordTransport(const std::exception_ptr &failure)
{
    const bool connected = m_calls.isConnected && m_calls.isConnected();
    // m_errorDetail stays empty, as begin() left it; the reason derived from the cause is all
    // there is to show.
    m_errorKind = PairedDevicesErrorKind::Transport;
    m_error = reasonForCause(m_calls.causeOf ? m_calls.causeOf(failure, connected) : FailureCause::Unexplained);
}

void PairedDevicesStore::recordRefusal(const json::object &reply, const QString &action)
{
    const std::optional<QString> code = refusalCodeOf(reply);
    const std::optional<QString> message = jsonQString(reply, "message");
    // An absent code equals none of these strings and so ends as Engine, like an unknown one.
    if (code == QStringLiteral("guest_forbidden"))
        m_errorKind = PairedDevicesErrorKind::GuestForbidden;
    else if (code == QStringLiteral("unregistered_connection"))
        m_errorKind = PairedDevicesErrorKind::Unregistered;
    else if (code == QStringLiteral("no_connection_registry"))
        m_errorKind = PairedDevicesErrorKind::NoConnectionRegistry;
    else
        m_errorKind = PairedDevicesErrorKind::Engine;
    m_error = kTryAgain;
    // Blank parts are left out: code "guest_forbidden" with the message " Not allowed " gives
    // "code: guest_forbidden" and "Not allowed" on two lines, and with neither the detail is
    // empty.
    QStringList lines;
    if (code && !code->trimmed().isEmpty())
        lines.append(QStringLiteral("code: ") + code->trimmed());
    if (message && !message->trimmed().isEmpty())
        lines.append(message->trimmed());
    m_errorDetail = lines.join(u'\n');
    AppLog::w(kPairedDevicesStoreTag, action + QStringLiteral(" refused"),
              code.value_or(QString()) + QStringLiteral(": ") + message.value_or(QStringLiteral("(no message)")));
}

// Revokes first, then reads the list again, so the rows come from the engine instead of being
// emptied on trust. If the revoke works but the read fails, the result is false while
// m_forgetFailed stays false, so the screen can report a read error; m_revoked keeps the count.
QCoro::Task<bool> PairedDevicesStore::forgetAll()
{
    if (m_busy)
        co_return false;
    QPointer self(this);
    const HostTicket ticket = m_hostScope.ticket();
    begin();
    m_revoked.reset();
    bool ok = false;
    std::optional<json::object> reply;
    try {
        reply = co_await m_calls.revokePairings();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        AppLog::w(kPairedDevicesStoreTag, QStringLiteral("revoke_pairings failed"), FatalHandler::describe(failure));
        if (self && ticket.valid()) {
            recordTransport(failure);
            m_forgetFailed = true;
        }
    }
    // Comes before the ticket check and end(), since everything from here on uses members.
    if (!self)
        co_return false;
    if (reply && ticket.valid()) {
        if (jsonString(*reply, "status") != "success") {
            recordRefusal(*reply, QStringLiteral("revoke_pairings"));
            m_forgetFailed = true;
        } else {
            // The count is optional: without an integer here m_revoked stays empty and the forget
            // still counts as done.
            const json::value *count = jsonMember(*reply, "revoked");
            if (count && count->is_int64())
                m_revoked = count->as_int64();
            else if (count && count->is_uint64())
                m_revoked = static_cast<std::int64_t>(count->as_uint64());
            co_await read();
            if (!self)
                co_return false;
            ok = !m_errorKind.has_value();
        }
    }
    // Reached after a failure as well, so a failed forget doesn't leave the store busy.
    end(ticket);
    // The ticket is asked again because a host change during the re-read clears m_errorKind, which
    // would make ok true for a list that was dropped.
    co_return ok &&ticket.valid();
}

void PairedDevicesStore::resetForNewHost()
{
    m_devices.clear();
    m_loaded = false;
    // Requests still waiting on the previous host won't clear this, as end() ignores their
    // tickets.
    m_busy = false;
    m_forgetFailed = false;
    m_errorKind.reset();
    m_error.reset();
    m_revoked.reset();
    m_errorDetail.clear();
    emit changed();
}
