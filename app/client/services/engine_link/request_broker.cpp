/*
 * Sends requests over the link and keeps a one-shot per attempt until a reply, a deadline or a
 * link failure settles it. sendRequest stacks two retry layers: sendWithBusyRetry repeats attempts
 * while the engine answers busy, and withGuestReregisterRetry runs that once more after a
 * re-registration. Each attempt goes through dispatchOnce, which enters its id in m_waiting before
 * writing, so that complete, settleOldest or failAll can find it. The broker may be gone after a
 * suspension, so the coroutines test a QPointer and closing() before they use members again.
 */
#include "services/engine_link/request_broker.h"

#include "kit/clock.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/link_log.h"

#include <QPointer>

#include <algorithm>

namespace engine_link {

using std::chrono::milliseconds;

RequestBroker::RequestBroker(const LinkContext &context, FrameSequencer &sequencer, BrokerActions actions)
    : m_context(context)
    , m_sequencer(sequencer)
    , m_actions(std::move(actions))
{}

RequestBroker::~RequestBroker()
{
    shutDown();
}

void RequestBroker::shutDown()
{
    // Set before the waiters are failed: one that resumes inside failAll and sends again is then
    // turned away by sendWithBusyRetry instead of entering the table anew.
    m_closing = true;
    failAll(disconnectedError);
}

bool RequestBroker::closing() const
{
    return m_closing || m_context.dying;
}

QCoro::Task<json::object> RequestBroker::sendRequest(json::object request, milliseconds timeout)
{
    // A held handshake is not caught here; it comes back from dispatchOnce as an exception of its
    // own.
    if (!m_context.channel)
        throw NotConnectedException();
    QPointer<RequestBroker> self(this);
    // Long engine jobs pause the dead-link rules while they run.
    const bool isLong = timeout.count() > kLongRequestMs;
    if (isLong)
        ++m_longRequestsInFlight;
    // Undoes the count on each way out, exceptions included. The QPointer is needed because this
    // frame can unwind after the broker is destroyed.
    struct LongRequestMark
    {
        QPointer<RequestBroker> broker;
        bool counted;
        ~LongRequestMark()
        {
            if (counted && broker && broker->m_longRequestsInFlight > 0)
                --broker->m_longRequestsInFlight;
        }
    } mark{self, isLong};
    // A QCoro task starts at once, so the first attempt is under way before the next layer is
    // entered. The request is copied because that layer may have to send it again.
    auto first = sendWithBusyRetry(request, timeout);
    // The layers below hand a failure up as a value: under every waiting caller it is raised once
    // here, not again at each level (a dropped link fails every request at once).
    ReplyOutcome outcome = co_await withGuestReregisterRetry(std::move(request), timeout, std::move(first));
    switch (outcome.kind) {
    case ReplyOutcome::Kind::Reply:
        break;
    case ReplyOutcome::Kind::Failed:
        std::rethrow_exception(outcome.error);
    case ReplyOutcome::Kind::TimedOut:
        throw RequestTimeoutException();
    }
    co_return std::move(outcome.reply);
}

QCoro::Task<ReplyOutcome> RequestBroker::withGuestReregisterRetry(json::object request, milliseconds timeout,
                                                                  QCoro::Task<ReplyOutcome> firstReply)
{
    QPointer<RequestBroker> self(this);
    const std::int64_t epoch = m_actions.hostEpoch();
    ReplyOutcome first = co_await std::move(firstReply);
    if (first.kind != ReplyOutcome::Kind::Reply)
        co_return first;
    const json::object &reply = first.reply;
    const std::string action = actionOf(request);
    // A refused register_guest is returned as it is, so the refusal of a registration cannot set
    // off another registration.
    if (!self || closing() || !isUnregisteredRefusal(reply) || action == "register_guest"
        || !m_context.hooks.requests.onUnregisteredRefusal)
        co_return first;
    linkLog(LogLevel::Warn, "ws", QStringLiteral("action refused: this connection has no class — re-registering"),
            json::object{{"action", action}});
    // Copied into this frame so that the callable lives through the co_await whatever becomes of
    // the context.
    auto hook = m_context.hooks.requests.onUnregisteredRefusal;
    bool registered = false;
    try {
        registered = co_await hook();
    } catch (...) {
        if (self)
            linkLog(LogLevel::Warn, "ws", QStringLiteral("re-registration hook threw"),
                    json::string(errorText(std::current_exception())));
        co_return first;
    }
    if (!self || closing() || !registered)
        co_return first;
    if (m_actions.hostEpoch() != epoch)
        co_return ReplyOutcome::failed(hostChangedError());
    // The second round gets the full timeout again: with 10 s a caller may wait 10 s, the hook's
    // time and 10 s more. A second refusal goes back as an ordinary reply.
    co_return co_await sendWithBusyRetry(std::move(request), timeout);
}

QCoro::Task<ReplyOutcome> RequestBroker::sendWithBusyRetry(json::object request, milliseconds timeout)
{
    QPointer<RequestBroker> self(this);
    Clock &clock = m_context.clock;
    // One deadline covers all attempts: of 10,000 ms, an attempt and a pause that took 1,000 ms
    // together leave 9,000 for the next. A timeout of zero or less sends nothing and ends as timed
    // out.
    const std::int64_t deadline = clock.nowMs() + timeout.count();
    const std::int64_t busyWindowEnd = clock.nowMs() + kBusyWindowMs;
    const std::int64_t epoch = m_actions.hostEpoch();
    // Requests that are part of a gesture, or that name themselves, keep one id for every attempt.
    const auto ownId = jsonString(request, "request_id");
    const bool keepId = request.contains("gesture_seq") || ownId.has_value();
    std::string fixedId;
    if (keepId)
        fixedId = ownId ? std::string(*ownId) : m_sequencer.takeRequestId(RequestIdKind::Request);
    std::optional<std::string> heldBy;
    int attempt = 0;
    while (clock.nowMs() < deadline) {
        if (!self || closing())
            co_return ReplyOutcome::failed(disconnectedError());
        ++attempt;
        std::string id = keepId ? fixedId : m_sequencer.takeRequestId(RequestIdKind::Request);
        ReplyOutcome outcome = co_await dispatchOnce(request, std::move(id), deadline - clock.nowMs());
        if (outcome.kind != ReplyOutcome::Kind::Reply || !isRetryableBusyReply(outcome.reply))
            co_return outcome;
        const json::object &reply = outcome.reply;
        // Kept across attempts, so the final error can name the last known holder even if later
        // busy replies leave it out.
        if (auto held = heldByText(reply))
            heldBy = std::move(held);
        const std::int64_t waitMs = busyRetryWaitMs(reply);
        // Decided before the sleep, so a caller that is given up learns it without sitting out the
        // wait.
        if (busyGivesUp(attempt, clock.nowMs(), waitMs, busyWindowEnd, deadline))
            co_return ReplyOutcome::failed(std::make_exception_ptr(
                BusyRejectException(heldBy ? std::optional<QString>(q(*heldBy)) : std::nullopt)));
        if (waitMs > 0)
            co_await clock.sleep(milliseconds(waitMs));
        if (!self || closing())
            co_return ReplyOutcome::failed(disconnectedError());
        if (m_actions.hostEpoch() != epoch)
            co_return ReplyOutcome::failed(hostChangedError());
    }
    co_return ReplyOutcome::timedOut();
}

QCoro::Task<ReplyOutcome> RequestBroker::dispatchOnce(const json::object &request, std::string id,
                                                      std::int64_t timeLeftMs)
{
    QPointer<RequestBroker> self(this);
    const std::string action = actionOf(request);
    auto pending = std::make_shared<PendingReply>();
    // Must precede the send: a link that asks isWaitingFor(id) while writing then finds the id,
    // and so does an early reply.
    registerWaiting(id, pending);
    json::object framed = request;
    framed["request_id"] = id;
    if (!m_actions.send(framed)) {
        // Matching the pointer too spares an entry that another attempt has since registered under
        // the same id.
        remove(id, pending.get());
        m_actions.forgetReply(id);
        if (m_context.handshakeHeld)
            co_return ReplyOutcome::failed(std::make_exception_ptr(
                HostHandshakeHeldException(action.empty() ? std::nullopt : std::optional<QString>(q(action)))));
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("request could not be sent — failing it now rather than waiting out the deadline"),
                json::object{{"request_id", id}, {"action", action}});
        co_return ReplyOutcome::failed(std::make_exception_ptr(NotConnectedException()));
    }
    // Runs from the moment the link accepted the frame, so time it spends queued while the socket
    // opens counts against the deadline.
    pending->settleAfter(m_context.clock, milliseconds(timeLeftMs), ReplyOutcome::timedOut());
    ReplyOutcome &outcome = co_await *pending;
    if (outcome.kind != ReplyOutcome::Kind::TimedOut)
        co_return std::move(outcome);
    if (self && !closing()) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("request timed out — a late reply will be dropped by the reply router"),
                json::object{{"request_id", id}, {"action", action}, {"timeout_ms", timeLeftMs}});
        // Unlike a reply or a failure, a timeout leaves the entry in the table. If it stayed,
        // settleOldest could spend a reply on a request nobody awaits.
        remove(id, pending.get());
        m_actions.forgetReply(id);
    }
    co_return ReplyOutcome::timedOut();
}

std::shared_ptr<PendingReply> RequestBroker::find(std::string_view id) const
{
    for (const auto &entry : m_waiting) {
        if (entry.id == id)
            return entry.reply;
    }
    return nullptr;
}

void RequestBroker::registerWaiting(const std::string &id, std::shared_ptr<PendingReply> reply)
{
    // Keeps an id in the table at most once, and puts the new entry at the back, where
    // settleOldest expects the youngest.
    remove(id);
    m_waiting.push_back(Waiting{id, std::move(reply)});
}

bool RequestBroker::remove(std::string_view id, const PendingReply *only)
{
    auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                           [&](const Waiting &e) { return e.id == id && (!only || e.reply.get() == only); });
    if (it == m_waiting.end())
        return false;
    m_waiting.erase(it);
    return true;
}

bool RequestBroker::complete(std::string_view id, json::object &reply)
{
    auto waiting = find(id);
    if (!waiting)
        return false;
    // Taken out before settling, because the waiter resumes at once and may send again; the local
    // shared_ptr keeps the one-shot alive meanwhile.
    remove(id, waiting.get());
    waiting->settle(ReplyOutcome::of(std::move(reply)));
    return true;
}

bool RequestBroker::settleOldest(json::object reply)
{
    if (m_waiting.empty())
        return false;
    auto oldest = std::move(m_waiting.front());
    m_waiting.erase(m_waiting.begin());
    oldest.reply->settle(ReplyOutcome::of(std::move(reply)));
    return true;
}

void RequestBroker::failAll(const std::function<std::exception_ptr()> &error)
{
    // Settle after emptying: a waiter resumes at once and may send again.
    for (auto &reply : takeAll())
        reply->settle(ReplyOutcome::failed(error()));
}

std::vector<std::shared_ptr<PendingReply>> RequestBroker::takeAll()
{
    std::vector<std::shared_ptr<PendingReply>> replies;
    replies.reserve(m_waiting.size());
    for (auto &entry : std::exchange(m_waiting, {}))
        replies.push_back(std::move(entry.reply));
    return replies;
}

} // namespace engine_link
