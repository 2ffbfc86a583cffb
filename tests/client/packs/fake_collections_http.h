#pragma once

#include "models/packs/collections_errors.h"
#include "services/packs/collections_http.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace packs_test {

class FakeExchange final : public CollectionsHttpExchange
{
public:
    explicit FakeExchange(CollectionsHttpRequest r)
        : request(std::move(r))
    {}
    void abort() override { aborted = true; }

    [[nodiscard]] QByteArray header(const QByteArray &name) const
    {
        for (const auto &[n, v] : request.headers) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        }
        return {};
    }
    void respond(int status, const QByteArray &body = {})
    {
        emit headReceived(status);
        if (!body.isEmpty())
            emit chunkReceived(body);
        emit finished();
    }

    CollectionsHttpRequest request;
    bool aborted = false;
};

/// Answers each GET by the handler of its URL's path (the first whose key the path ends with);
/// a handler runs on the next turn and may answer at once, later, or never.
class FakeCollectionsHttp final : public CollectionsHttp
{
public:
    using Handler = std::function<void(FakeExchange &)>;

    CollectionsExchangePtr get(const CollectionsHttpRequest &request) override
    {
        auto *exchange = new FakeExchange(request);
        requests.push_back(request);
        exchanges.emplace_back(exchange);
        Handler handler;
        for (const auto &[suffix, h] : handlers) {
            if (request.url.path().endsWith(suffix))
                handler = h;
        }
        QPointer<FakeExchange> guard(exchange);
        QTimer::singleShot(0, exchange, [guard, handler] {
            if (guard && handler && !guard->aborted)
                handler(*guard);
        });
        return CollectionsExchangePtr(exchange);
    }

    [[nodiscard]] int countFor(const QString &suffix) const
    {
        int n = 0;
        for (const auto &r : requests)
            n += r.url.path().endsWith(suffix) ? 1 : 0;
        return n;
    }

    std::map<QString, Handler> handlers;
    std::vector<CollectionsHttpRequest> requests;
    std::vector<QPointer<FakeExchange>> exchanges;
};

/// The result of a task started now and run by the event loop.
template<class T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
struct Nothing
{};

template<class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<> {
        try {
            o->value.emplace(co_await std::move(t));
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

inline std::shared_ptr<Outcome<Nothing>> start(QCoro::Task<> task)
{
    auto out = std::make_shared<Outcome<Nothing>>();
    [](QCoro::Task<> t, std::shared_ptr<Outcome<Nothing>> o) -> QCoro::Task<> {
        try {
            co_await std::move(t);
            o->value.emplace();
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

/// Runs queued work turn by turn until `done` holds; false when it never did within `turns`.
inline bool drainUntil(const std::function<bool()> &done, int turns = 20000)
{
    for (int i = 0; i < turns && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

/// Runs queued work for a fixed number of turns (to show that something did not happen).
inline void drain(int turns = 200)
{
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

/// Starts `task` and runs queued work until it ended.
template<class Task>
auto finish(Task task)
{
    auto o = start(std::move(task));
    EXPECT_TRUE(drainUntil([&] { return o->done; })) << "the task never ended";
    return o;
}

/// The text of a failed outcome: "<class>: <message>".
template<class T>
QString failureOf(const Outcome<T> &o)
{
    if (!o.error)
        return QStringLiteral("(no failure)");
    try {
        std::rethrow_exception(o.error);
    } catch (const CollectionsError &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace packs_test
