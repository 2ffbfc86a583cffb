#pragma once

#include "services/engine_link/pending_reply.h"
#include "kit/json.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine_link {

class FrameSequencer;
struct LinkContext;

/// What the broker asks of the link it sends through.
struct BrokerActions
{
    /// Writes one frame; false when it was not written.
    std::function<bool(const json::object &frame)> send;
    /// Changes with every change of host; a request does not carry over one.
    std::function<std::int64_t()> hostEpoch;
    /// Drops what was gathered of a chunked reply to `id`.
    std::function<void(const std::string &id)> forgetReply;
};

/// The requests waiting for their replies: it sends each attempt, retries a busy engine within the
/// attempt budget and the retry_hint, retries once after the guest re-registers, and settles every
/// waiting caller with its reply, its deadline or the failure the link hands it. UI thread only.
class RequestBroker : public QObject
{
    Q_OBJECT
public:
    /// Above this, a request is a long engine job and pauses the dead-link rule while it runs.
    static constexpr std::int64_t kLongRequestMs = 15'000;

    RequestBroker(const LinkContext &context, FrameSequencer &sequencer, BrokerActions actions);
    ~RequestBroker() override;

    /// Sends `request` (a map with `action` first) and waits for its reply map; see
    /// WebSocketService::sendRequest for the failures.
    QCoro::Task<json::object> sendRequest(json::object request, std::chrono::milliseconds timeout);

    [[nodiscard]] std::shared_ptr<PendingReply> find(std::string_view id) const;
    [[nodiscard]] bool isWaitingFor(std::string_view id) const { return !id.empty() && find(id) != nullptr; }
    bool remove(std::string_view id, const PendingReply *only = nullptr);
    /// Completes the request waiting for `id` with `reply` (moved out); false, leaving `reply` as
    /// it was, when none waits.
    bool complete(std::string_view id, json::object &reply);
    /// Completes the request that waits longest; false when none waits.
    bool settleOldest(json::object reply);
    /// Fails every waiting request (each gets its own error).
    void failAll(const std::function<std::exception_ptr()> &error);
    /// Takes every waiting request out, to be failed once the caller is ready.
    [[nodiscard]] std::vector<std::shared_ptr<PendingReply>> takeAll();
    /// The owner goes: every waiting request fails as disconnected and nothing resumes into the broker.
    void shutDown();

    [[nodiscard]] std::size_t waitingCount() const { return m_waiting.size(); }
    [[nodiscard]] int longRequestsInFlight() const { return m_longRequestsInFlight; }

private:
    struct Waiting
    {
        std::string id;
        std::shared_ptr<PendingReply> reply;
    };

    QCoro::Task<ReplyOutcome> sendWithBusyRetry(json::object request, std::chrono::milliseconds timeout);
    QCoro::Task<ReplyOutcome> dispatchOnce(const json::object &request, std::string id, std::int64_t timeLeftMs);
    QCoro::Task<ReplyOutcome> withGuestReregisterRetry(json::object request, std::chrono::milliseconds timeout,
                                                       QCoro::Task<ReplyOutcome> firstReply);
    void registerWaiting(const std::string &id, std::shared_ptr<PendingReply> reply);
    [[nodiscard]] bool closing() const;

    const LinkContext &m_context;
    FrameSequencer &m_sequencer;
    BrokerActions m_actions;
    std::vector<Waiting> m_waiting; // insertion order
    int m_longRequestsInFlight = 0;
    bool m_closing = false;
};

} // namespace engine_link
