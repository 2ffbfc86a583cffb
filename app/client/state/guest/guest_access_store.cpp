/*
 * Asks the host's engine for its guest-access settings, or changes them, and keeps the last known
 * values for the screens. Each public request builds a JSON object with an action and hands it to
 * call(), which sends it and passes a successful reply to ingest() and a refused one to
 * recordRefusal(). Listeners get changed() when a request starts and again when it ends. A host
 * ticket taken before the wait decides whether the answer may still touch the fields.
 */
#include "state/guest/guest_access_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/guest/join_link.h"
#include "models/reply_details.h"

#include <QPointer>

#include <utility>

namespace {

const QString kGuestAccessStoreTag = QStringLiteral("guest-access");
const QString kReadFailed = QStringLiteral("Couldn't read the guest settings. Try again.");

// A missing member, a string or a floating-point 2.0 gives none, so "no count" stays distinct from
// a count of 0.
std::optional<std::int64_t> integerOf(const json::value *value)
{
    if (value && value->is_int64())
        return value->as_int64();
    if (value && value->is_uint64())
        return static_cast<std::int64_t>(value->as_uint64());
    return std::nullopt;
}

} // namespace

GuestAccessStore::GuestAccessStore(HostScope &hostScope, GuestAccessCalls calls, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_calls(std::move(calls))
{}

std::optional<QString> GuestAccessStore::joinPayload() const
{
    // Blank counts as missing: a secret of spaces alone gives no link, though a usable one is
    // passed on untrimmed.
    if (!m_joinSecret || m_joinSecret->trimmed().isEmpty() || !m_hostInstallId || m_hostInstallId->trimmed().isEmpty())
        return std::nullopt;
    return buildJoinPayload(*m_hostInstallId, *m_joinSecret);
}

QCoro::Task<> GuestAccessStore::load()
{
    json::object request;
    request["action"] = "get_guest_access_state";
    return call(std::move(request), false);
}

QCoro::Task<> GuestAccessStore::setGuestsAllowed(bool allowed)
{
    json::object request;
    request["action"] = "set_guests_allowed";
    request["allowed"] = allowed;
    // The count of disconnected guests is taken from the reply only when switching off; a
    // successful switch-on clears the earlier count.
    return call(std::move(request), !allowed);
}

QCoro::Task<> GuestAccessStore::regenerate()
{
    json::object request;
    request["action"] = "regen_join_secret";
    return call(std::move(request), true);
}

QCoro::Task<> GuestAccessStore::call(json::object request, bool takeDisconnected)
{
    if (m_busy)
        co_return;
    QPointer self(this);
    const HostTicket ticket = m_hostScope.ticket();
    // Read before the request is moved away below, since the log lines and recordRefusal() still
    // need the action.
    const QString action = jsonQString(request, "action").value_or(QString());
    // Set before the wait, so a request made meanwhile returns at the check above; it is dropped,
    // not queued.
    m_busy = true;
    m_error.reset();
    m_errorDetail.reset();
    emit changed();
    std::optional<json::object> reply;
    try {
        reply = co_await m_calls.request(std::move(request));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Uses only locals and file constants, so it can run before the check that the store still
        // exists.
        AppLog::w(kGuestAccessStoreTag, action + QStringLiteral(" failed"), FatalHandler::describe(failure));
        if (self && ticket.valid()) {
            const bool connected = m_calls.isConnected && m_calls.isConnected();
            m_error = reasonForCause(m_calls.causeOf ? m_calls.causeOf(failure, connected) : FailureCause::Unexplained);
        }
    }
    // After a host change m_busy is left alone: resetForNewHost() has already cleared it, and the
    // new host's own request may have set it again.
    if (!self || !ticket.valid())
        co_return;
    if (reply) {
        if (jsonString(*reply, "status") == "success")
            ingest(*reply, takeDisconnected);
        else
            recordRefusal(*reply, action);
    }
    m_busy = false;
    emit changed();
}

void GuestAccessStore::ingest(const json::object &reply, bool takeDisconnected)
{
    const json::value *allowed = jsonMember(reply, "guests_allowed");
    if (allowed && allowed->is_bool())
        m_guestsAllowed = allowed->as_bool();
    const json::value *secret = jsonMember(reply, "join_secret");
    // An empty string keeps the earlier secret, yet still counts as present for carriesState
    // below.
    if (secret && secret->is_string() && !secret->as_string().empty())
        m_joinSecret = toQString(secret->as_string());
    const json::value *installId = jsonMember(reply, "host_install_id");
    if (installId && installId->is_string() && !installId->as_string().empty())
        m_hostInstallId = toQString(installId->as_string());
    if (const json::value *allHost = jsonMember(reply, "all_host"); allHost && allHost->is_bool())
        m_allHost = allHost->as_bool();
    // all_host may be absent without failing the reply. Values that did arrive stay stored even if
    // another is missing: guests_allowed without host_install_id updates the flag, but sets the
    // error and leaves m_loaded as it was.
    const bool carriesState = allowed && allowed->is_bool() && secret && secret->is_string() && installId
                              && installId->is_string();
    if (!carriesState) {
        m_error = kReadFailed;
        m_errorDetail = QStringLiteral("The host answered without its guest-access state.");
        return;
    }
    m_loaded = true;
    m_disconnectedGuests = takeDisconnected ? integerOf(jsonMember(reply, "disconnected_guests")) : std::nullopt;
}

void GuestAccessStore::recordRefusal(const json::object &reply, const QString &action)
{
    const std::optional<QString> code = refusalCodeOf(reply);
    const std::optional<QString> message = jsonQString(reply, "message");
    m_error = action == QStringLiteral("get_guest_access_state")
                  ? kReadFailed
                  : QStringLiteral("Couldn't change the guest settings. Try again.");
    m_errorDetail = message && !message->isEmpty() ? *message : QStringLiteral("The host refused ") + action + u'.';
    AppLog::w(kGuestAccessStoreTag, action + QStringLiteral(" refused"), code.value_or(QString()));
}

void GuestAccessStore::resetForNewHost()
{
    m_guestsAllowed.reset();
    m_joinSecret.reset();
    m_hostInstallId.reset();
    m_allHost.reset();
    m_loaded = false;
    // Lets the new host's first request through at once, even while one to the previous host is
    // still waiting.
    m_busy = false;
    m_error.reset();
    m_errorDetail.reset();
    m_disconnectedGuests.reset();
    emit changed();
}
