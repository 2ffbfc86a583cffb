#pragma once

#include "kit/json.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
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
