#pragma once

#include "kit/json.h"
#include "kit/one_shot.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

/// What became of one request: its reply or the text of its failure.
struct RequestResult
{
    bool done = false;
    std::optional<json::object> reply;
    std::string error;
};

inline QCoro::Task<> captureRequest(QCoro::Task<json::object> task, std::shared_ptr<RequestResult> out)
{
    try {
        out->reply = co_await std::move(task);
    } catch (const std::exception &e) {
        out->error = e.what();
    }
    out->done = true;
}

/// A verdict or hook answer the test hands over when it likes: 1 true, 0 false, -1 an error.
inline QCoro::Task<bool> answerFrom(std::shared_ptr<OneShot<int>> shot)
{
    const int answer = co_await *shot;
    if (answer < 0)
        throw std::runtime_error("the check broke");
    co_return answer == 1;
}
