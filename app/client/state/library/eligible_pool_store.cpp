/*
 * Re-reads the mix status on request and remembers why the latest read failed, if it did. A
 * refresh takes a generation number and a host ticket before it awaits the request, and checks
 * both before it records a result. chain then combines the caller's counts, the pools held by the
 * mix status store and m_failure, so the text from a failed read travels with the last known
 * pools.
 */
#include "state/library/eligible_pool_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/library/pool_wire_exception.h"
#include "state/mix/mix_status_store.h"

#include <QPointer>

namespace {
const QString kEligiblePoolStoreTag = QString::fromUtf8("pool");
}

EligiblePoolStore::EligiblePoolStore(HostScope &hostScope, const MixStatusStore &mixStatus,
                                     std::function<QCoro::Task<json::object>()> readMixStatus,
                                     FailureClassifier classify, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_mixStatus(mixStatus)
    , m_readMixStatus(std::move(readMixStatus))
    , m_classify(std::move(classify))
{}

QCoro::Task<> EligiblePoolStore::refresh()
{
    // A later refresh or a host reset makes this number stale: if this call holds 4 and another
    // raises it to 5, this one leaves without touching m_failure.
    const std::int64_t generation = ++m_generation;
    const HostTicket ticket = m_hostScope.ticket();
    emit changed();

    QPointer<EligiblePoolStore> self(this);
    std::exception_ptr failure;
    std::optional<std::string> wireError;
    try {
        if (!m_readMixStatus)
            throw std::runtime_error("no mix-status request is wired");
        co_await m_readMixStatus();
    } catch (const PoolWireException &e) {
        wireError = e.message();
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested first, because reading m_generation needs a live store.
    if (!self || m_generation != generation)
        co_return;
    // Listeners are still notified here, but the outcome belongs to the former host and m_failure
    // keeps its value.
    if (!ticket.valid()) {
        emit changed();
        co_return;
    }
    if (wireError) {
        AppLog::w(kEligiblePoolStoreTag, QString::fromUtf8("get_mix_status reply was malformed"), *wireError);
        m_failure = QString::fromUtf8("Try again.");
    } else if (failure) {
        AppLog::w(kEligiblePoolStoreTag, QString::fromUtf8("get_mix_status failed"), FatalHandler::describe(failure));
        m_failure = reasonForCause(m_classify ? m_classify(failure) : FailureCause::Unexplained);
    } else {
        m_failure.reset();
    }
    emit changed();
}

EligiblePoolChain EligiblePoolStore::chain(std::optional<int> catalogCount, std::optional<int> mixReadyCount) const
{
    const MixStatus &status = m_mixStatus.status();
    return buildEligiblePoolChain({.catalogCount = catalogCount,
                                   .mixReadyCount = mixReadyCount,
                                   .mainPool = status.poolFor(QString::fromUtf8("main")),
                                   .vocalsPool = status.poolFor(QString::fromUtf8("vocals")),
                                   .residency = status.residency,
                                   .tiers = status.tierExclusions,
                                   .failure = m_failure});
}

void EligiblePoolStore::resetForNewHost()
{
    // Makes a refresh still awaiting its reply drop the result.
    ++m_generation;
    m_failure.reset();
    emit changed();
}
