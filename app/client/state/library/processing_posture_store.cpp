/*
 * Reads the host's processing posture and changes it one lever at a time, holding the last parsed
 * posture, a failure text and a busy flag. A write sends its lever, checks the reply's status and
 * then awaits refresh(), so a new posture comes from a read and not from the value just sent. The
 * coroutines take a host ticket before they wait, and refresh() also takes a generation number, so
 * an answer that a host switch or a newer read has overtaken is dropped.
 */
#include "state/library/processing_posture_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"

#include <QPointer>

namespace {

const QString kProcessingPostureStoreTag = QString::fromUtf8("posture");

// Rethrows the stored exception to sort it by type: a PostureWireException supplies its own
// message, anything else goes through FatalHandler.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PostureWireException &e) {
        return QString::fromStdString(e.message());
    } catch (...) {
        return FatalHandler::describe(failure);
    }
}

} // namespace

ProcessingPostureStore::ProcessingPostureStore(HostScope &hostScope, PostureCalls calls, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_calls(std::move(calls))
{}

QCoro::Task<> ProcessingPostureStore::refresh()
{
    const std::int64_t generation = ++m_generation;
    const HostTicket ticket = m_hostScope.ticket();
    m_busy = true;
    emit changed();

    QPointer<ProcessingPostureStore> self(this);
    std::optional<ProcessingPosture> parsed;
    std::exception_ptr failure;
    try {
        // An unset call throws inside the try, so it ends up in m_failure like a failed request.
        if (!m_calls.read)
            throw std::runtime_error("no posture request is wired");
        parsed = ProcessingPosture::fromReply(co_await m_calls.read());
    } catch (...) {
        failure = std::current_exception();
    }
    // self comes first because m_generation can be read only while the store exists. On a
    // mismatch, m_busy is left to whoever raised the number.
    if (!self || m_generation != generation)
        co_return;
    // The generation is still ours here, so no newer read will clear m_busy; the old host's answer
    // is dropped with posture and failure untouched.
    if (!ticket.valid()) {
        m_busy = false;
        emit changed();
        co_return;
    }
    if (parsed) {
        m_posture = std::move(parsed);
        m_failure.reset();
    } else {
        AppLog::w(kProcessingPostureStoreTag, QString::fromUtf8("get_processing_posture failed"), FatalHandler::describe(failure));
        m_failure = failureText(failure);
    }
    m_busy = false;
    emit changed();
}

QCoro::Task<bool> ProcessingPostureStore::write(PostureCalls::Levers levers)
{
    const HostTicket ticket = m_hostScope.ticket();
    QPointer<ProcessingPostureStore> self(this);
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        if (!m_calls.write)
            throw std::runtime_error("no posture request is wired");
        reply = co_await m_calls.write(levers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !ticket.valid())
        co_return false;
    if (failure) {
        AppLog::w(kProcessingPostureStoreTag, QString::fromUtf8("set_processing_posture failed"), FatalHandler::describe(failure));
        m_failure = failureText(failure);
        emit changed();
        co_return false;
    }
    // A reply without a status yields an empty optional, which also differs from "success" and
    // counts as a refusal.
    if (jsonString(*reply, "status") != std::optional<std::string_view>("success")) {
        m_failure = replyMessageOrCode(*reply);
        emit changed();
        co_return false;
    }
    co_await refresh();
    // The refresh was a second wait, so the store and the host are checked again.
    if (!self || !ticket.valid())
        co_return false;
    co_return !m_failure.has_value();
}

QCoro::Task<bool> ProcessingPostureStore::setPinMainOnly(bool value)
{
    return write({.pinMainOnly = value});
}

QCoro::Task<bool> ProcessingPostureStore::setIdleProcessingEnabled(bool value)
{
    return write({.idleProcessingEnabled = value});
}

QCoro::Task<bool> ProcessingPostureStore::setProcessAllAsap(bool value)
{
    return write({.processAllAsap = value});
}

void ProcessingPostureStore::resetForNewHost()
{
    // Makes a read still in flight drop its answer when it resumes.
    ++m_generation;
    m_posture.reset();
    m_failure.reset();
    m_busy = false;
    emit changed();
}
