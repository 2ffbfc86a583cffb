/*
 * Loads the host's saved mixes through an injected callback and turns the outcome into a list, a
 * loading flag and a notice. A refresh awaits the callback, then hands over to the failure or the
 * reply handler, and both end by emitting changed. Early time-outs feed a small series of delayed
 * re-runs that call refresh again. The callback must be set first, as refresh does nothing without
 * it.
 */
#include "state/mix/mix_library_store.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/reply_details.h"

#include <QPointer>
#include <QStringList>

#include <array>

using namespace std::chrono_literals;

namespace {

const QString kMixLibraryStoreTag = QStringLiteral("mixLibrary");
const QString kTryAgain = QStringLiteral("Try again.");
constexpr std::array kSettleDelays = {2000ms, 5000ms, 10000ms};

} // namespace

MixLibraryStore::MixLibraryStore(Clock &clock, HostScope &hostScope, FailureClassifier classify, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_hostScope(hostScope)
    , m_classify(std::move(classify))
    , m_rerun(clock)
{}

MixLibraryStore::~MixLibraryStore() = default;

void MixLibraryStore::setListMixesCallback(std::function<QCoro::Task<json::object>()> listMixes)
{
    m_listMixes = std::move(listMixes);
}

FailureCause MixLibraryStore::causeOf(const std::exception_ptr &failure) const
{
    return m_classify ? m_classify(failure) : FailureCause::Unexplained;
}

QCoro::Task<> MixLibraryStore::refresh()
{
    if (!m_listMixes)
        co_return;
    // The ticket is taken before the request, so an answer that arrives after its ticket became
    // invalid is dropped without touching the state.
    const HostTicket ticket = m_hostScope.ticket();
    m_loading = true;
    emit changed();

    QPointer<MixLibraryStore> self(this);
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        reply = co_await m_listMixes();
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    // The store may be destroyed during the wait, so self is tested before any member is used.
    if (!self || !ticket.valid())
        co_return;
    if (failure)
        applyFailure(failure);
    else
        applyReply(*reply);
}

void MixLibraryStore::applyFailure(const std::exception_ptr &failure)
{
    AppLog::w(kMixLibraryStoreTag, QStringLiteral("list_mixes failed"), FatalHandler::describe(failure));
    const FailureCause cause = causeOf(failure);
    // A time-out before the first read is often the engine still settling: try again quietly.
    if (cause == FailureCause::NotConfirmed && !m_loadedOnce && scheduleRerun()) {
        emit changed();
        return;
    }
    cancelRerun();
    m_loading = false;
    m_failed = true;
    m_notice = reasonForCause(cause);
    emit changed();
}

void MixLibraryStore::applyReply(const json::object &reply)
{
    cancelRerun();
    m_loading = false;
    const json::array *list = jsonArray(reply, "mixes");
    // An error status wins even if the reply also carries a list. The mixes read earlier stay in
    // place on this path and on the one without a list.
    if (jsonString(reply, "status") == std::optional<std::string_view>("error")) {
        AppLog::w(kMixLibraryStoreTag, QStringLiteral("list_mixes refused"), replyDetailLines(jsonTrimmedText(reply, "code"), reply));
        m_notice = kTryAgain;
        m_failed = true;
    } else if (list) {
        std::vector<SavedMix> mixes;
        int skipped = 0;
        for (const json::value &entry : *list) {
            // One malformed entry costs just itself: the rest are kept, and the skipped count
            // becomes the notice of an otherwise successful read.
            if (auto mix = SavedMix::fromJson(entry)) {
                mixes.push_back(std::move(*mix));
            } else {
                ++skipped;
                AppLog::w(kMixLibraryStoreTag, QStringLiteral("list_mixes entry skipped (malformed)"), entry);
            }
        }
        m_loadedOnce = true;
        m_mixes = std::move(mixes);
        m_failed = false;
        m_notice = skipped > 0 ? std::optional(ProductCopy::mixLibraryEntriesSkipped(skipped)) : std::nullopt;
    } else {
        QStringList keys;
        for (const auto &member : reply)
            keys.append(toQString(member.key()));
        AppLog::w(kMixLibraryStoreTag, QStringLiteral("list_mixes reply carried no mixes list"), keys.join(QStringLiteral(", ")));
        m_notice = kTryAgain;
        m_failed = true;
    }
    emit changed();
}

bool MixLibraryStore::scheduleRerun()
{
    if (m_rerunIndex >= static_cast<int>(kSettleDelays.size()))
        return false;
    const auto delay = kSettleDelays.at(static_cast<std::size_t>(m_rerunIndex));
    ++m_rerunIndex;
    m_rerun.start(delay, [this] {
        // A request still under way when dispose runs can schedule a re-run afterwards; this flag
        // keeps that timer from starting another refresh.
        if (!m_disposed)
            fireAndForget(refresh(), QStringLiteral("mix library settle re-run"));
    });
    return true;
}

void MixLibraryStore::cancelRerun()
{
    m_rerun.cancel();
    m_rerunIndex = 0;
}

void MixLibraryStore::resetForNewHost()
{
    m_mixes.clear();
    m_loading = false;
    m_notice.reset();
    m_failed = false;
    m_loadedOnce = false;
    // Also sets the index back to 0, so the new host gets the full series of delays.
    cancelRerun();
    emit changed();
}

void MixLibraryStore::dispose()
{
    m_disposed = true;
    m_rerun.cancel();
}
