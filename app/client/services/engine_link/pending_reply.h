/*
 * Carries the end of one request attempt as a plain value, so that a reply, a timeout and an error
 * all reach the awaiting coroutine through the same one-shot.
 */
#pragma once

#include "kit/one_shot.h"
#include "kit/json.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace engine_link {

/// How one attempt on the wire ended.
struct ReplyOutcome
{
    enum class Kind { Reply, TimedOut, Failed };
    Kind kind = Kind::Reply;
    json::object reply;
    // Filled by failed(); the other factories leave it null.
    std::exception_ptr error;

    static ReplyOutcome of(json::object reply) { return {Kind::Reply, std::move(reply), nullptr}; }
    static ReplyOutcome failed(std::exception_ptr error) { return {Kind::Failed, {}, std::move(error)}; }
    static ReplyOutcome timedOut() { return {Kind::TimedOut, {}, nullptr}; }
};

using PendingReply = OneShot<ReplyOutcome>;

} // namespace engine_link
