/*
 * Holds what the engine last reported about each section of the mix and emits changed() for views
 * to read it again. A fetch awaits the bound callback, then ends in applyMixOverviewPayload, which
 * replaces the timeline, or in failRefresh, which records an error text and decides whether the
 * old timeline stays. Pushes about applied vocals take a separate path into their own map, keyed
 * by section index. The callbacks have to be bound before a fetch, which otherwise ends as a
 * disconnected failure.
 */
#include "state/mix/mix_overview_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/clip_directory.h"
#include "models/library/clip_ids.h"
#include "models/library/clip_item.h"
#include "models/reply_details.h"

#include <QPointer>

namespace {

const QString kMixOverviewStoreTag = QStringLiteral("mixOverview");
const QString kAction = QStringLiteral("load the mix");
const QString kComeBack = QStringLiteral("Couldn't load the mix. Leave this screen and come back to try again.");
const QString kBehind = QStringLiteral("This view is behind the mix. Leave this screen and come back to refresh it.");

// Skips elements that aren't integers, so the result can be shorter than the list and positions
// need not match. An unsigned value above INT64_MAX is dropped too, as the cast would turn it
// negative.
std::vector<std::int64_t> integersOf(const json::array &list)
{
    std::vector<std::int64_t> out;
    for (const json::value &v : list) {
        if (v.is_int64())
            out.push_back(v.get_int64());
        else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
            out.push_back(static_cast<std::int64_t>(v.get_uint64()));
    }
    return out;
}

/// A member as text: text as it is, any other value in its JSON form.
QString textOf(const json::value &value)
{
    return value.is_string() ? toQString(value.get_string()) : QString::fromStdString(encodeJson(value));
}

} // namespace

// An empty id gives an ellipsis without a lookup. The first entry of the artists list wins over
// the single artist field; with neither, the label falls back to the title and id.
QString overviewLabelFor(const QString &clipId, const std::map<QString, json::object> &directory)
{
    if (clipId.isEmpty())
        return QStringLiteral("…");
    const auto entry = directory.find(clipId);
    const ClipItem item = ClipItem::fromDirectoryEntry(clipId, entry == directory.end() ? nullptr : &entry->second);
    const QString artist = item.artists().isEmpty() ? item.artist() : item.artists().first();
    if (!artist.isEmpty())
        return artist + QStringLiteral(" — ") + item.displayTitle();
    return clipLabelOrPlaceholder(item.title(), clipId);
}

// Keeps a reference to the host scope, which therefore has to outlive the store. The classifier
// may be empty; fetch failures then count as unexplained.
MixOverviewStore::MixOverviewStore(HostScope &hostScope, FailureClassifier classify, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_classify(std::move(classify))
{}

void MixOverviewStore::bindWebSocketCallbacks(link_neighbours::MixOverviewCallbacks callbacks)
{
    m_callbacks = std::move(callbacks);
}

// Drops the reply: callers of this form learn the outcome from the store's state and changed().
QCoro::Task<> MixOverviewStore::requestMixOverview()
{
    (void)co_await fetchMixOverview();
}

QCoro::Task<std::optional<json::object>> MixOverviewStore::fetchMixOverview()
{
    if (!m_callbacks.getMixOverview) {
        failRefresh(messageForCause(FailureCause::Disconnected, kAction),
                    QStringLiteral("requestMixOverview: WebSocket not bound; overview fetch requires a live engine "
                                   "connection"));
        co_return std::nullopt;
    }
    // Taken before the wait, so a host change during it shows up as an invalid ticket afterwards.
    const HostTicket ticket = m_hostScope.ticket();
    // The store can be destroyed while the coroutine is suspended, so no member may be touched
    // after the wait until this pointer is checked.
    QPointer<MixOverviewStore> self(this);
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        reply = co_await m_callbacks.getMixOverview();
    } catch (const std::exception &) {
        // Only kept here, so that the check below comes first for a failure as well as for a
        // reply.
        failure = std::current_exception();
    }
    // An answer that outlived its store or host is dropped silently: no state changes, no error
    // text and no signal.
    if (!self || !ticket.valid())
        co_return std::nullopt;
    if (failure) {
        const QString described = FatalHandler::describe(failure);
        AppLog::w(kMixOverviewStoreTag, kAction + QStringLiteral(" failed"), described);
        const FailureCause cause = m_classify ? m_classify(failure) : FailureCause::Unexplained;
        failRefresh(messageForCause(cause, kAction), described);
        co_return std::nullopt;
    }
    if (jsonString(*reply, "status") == std::optional<std::string_view>("success")) {
        applyMixOverviewPayload(*reply);
        co_return reply;
    }
    const std::optional<QString> code = jsonTrimmedText(*reply, "code");
    const QString details = replyDetailLines(code, *reply);
    AppLog::w(kMixOverviewStoreTag, QStringLiteral("load refused"), details);
    failRefresh(code == QStringLiteral("busy") ? messageForCause(FailureCause::Busy, kAction) : kComeBack, details);
    // A refused reply is returned as well, so a caller has to read its status and can't take a
    // value to mean success.
    co_return reply;
}

// An overview that is loaded and not empty stays visible and is marked stale; otherwise the
// timeline is cleared. The error set first survives that, because clearTimeline leaves the error
// texts alone.
void MixOverviewStore::failRefresh(const QString &error, const QString &details)
{
    m_error = error;
    m_errorDetails = details;
    if (m_loaded && !m_overview.empty())
        m_stale = true;
    else
        clearTimeline();
    emit changed();
}

// Emits nothing itself; both callers emit changed() once their other fields are set, so listeners
// don't see a half-cleared state.
void MixOverviewStore::clearTimeline()
{
    m_overview.clear();
    m_currentIndex.reset();
    m_selectedVocals.clear();
    m_loaded = false;
    m_stale = false;
}

// Builds the new sections in local containers and moves them in at the end, so a reply without
// compsegs changes only the error texts.
void MixOverviewStore::applyMixOverviewPayload(const json::object &reply)
{
    const json::array *compsegs = jsonArray(reply, "compsegs");
    if (!compsegs) {
        m_error = kComeBack;
        m_errorDetails = QStringLiteral("applyMixOverviewPayload: missing compsegs list in payload");
        emit changed();
        return;
    }
    const std::map<QString, json::object> directory = clipDirectoryOf(reply);

    std::vector<CompsegOverviewData> overview;
    std::map<std::int64_t, std::vector<std::int64_t>> selected;
    for (const json::value &element : *compsegs) {
        const json::object *section = element.if_object();
        if (!section)
            continue;
        const std::optional<std::int64_t> index = jsonInt(*section, "index");
        // Selections are recorded before the filter below, so a section left out of the overview
        // can still have an entry. An empty selection adds none, and a repeated index takes the
        // later non-empty list.
        if (index) {
            if (const json::array *chosen = jsonArray(*section, "selected_vocals")) {
                auto indices = integersOf(*chosen);
                if (!indices.empty())
                    selected[*index] = std::move(indices);
            }
        }
        const std::optional<double> downbeats = jsonNumber(*section, "downbeats");
        // start_downbeat only has to be present as a number; its value isn't stored.
        if (jsonBool(*section, "is_empty") == true || !index || !jsonNumber(*section, "start_downbeat") || !downbeats)
            continue;
        CompsegOverviewData data;
        data.index = *index;
        data.downbeats = *downbeats;
        data.mainLabel = overviewLabelFor(jsonQString(*section, "main_clip_id").value_or(QString()), directory);
        data.isTransition = jsonBool(*section, "is_transition") == true;
        if (const json::array *mains = jsonArray(*section, "secondary_mains"))
            data.secondaryMainCount = static_cast<std::int64_t>(mains->size());
        if (const json::array *mashes = jsonArray(*section, "mashes")) {
            for (const json::value &m : *mashes) {
                const json::object *mash = m.if_object();
                if (!mash)
                    continue;
                const auto stem = jsonQString(*mash, "stem");
                const auto mashIndex = jsonInt(*mash, "mash_index");
                const json::value *clip = jsonMember(*mash, "clip_id");
                // The stem is compared without regard to case, so "Vocals" counts as well.
                if (!stem || stem->toLower() != QLatin1String("vocals") || !mashIndex || !clip || clip->is_null())
                    continue;
                // A clip id may arrive as a number: 42 becomes the text "42" for the directory
                // lookup.
                data.vocalMashes.push_back({*mashIndex, overviewLabelFor(textOf(*clip), directory)});
            }
        }
        overview.push_back(std::move(data));
    }

    m_selectedVocals = std::move(selected);
    m_overview = std::move(overview);
    // Has to follow the move into m_overview, whose size is the upper bound: with three kept
    // sections 2 passes, while 3 or -1 becomes none.
    const std::optional<std::int64_t> current = jsonInt(reply, "current_compseg_index");
    m_currentIndex = current && *current >= 0 && *current < static_cast<std::int64_t>(m_overview.size()) ? current
                                                                                                         : std::nullopt;
    m_loaded = true;
    m_stale = false;
    m_error.reset();
    m_errorDetails.clear();
    emit changed();
}

// Each readable push replaces the section's whole record. An unreadable one leaves the records as
// they are and only sets the error texts.
void MixOverviewStore::onSelectedVocalsApplied(const json::object &push)
{
    const std::optional<std::int64_t> index = jsonInt(push, "compseg_index");
    if (!index) {
        m_error = kBehind;
        m_errorDetails = QStringLiteral("selected_vocals_applied: missing or non-int compseg_index in payload (")
                         + QString::fromStdString(encodeJson(json::value(push))) + QLatin1Char(')');
        emit changed();
        return;
    }
    const json::array *applied = jsonArray(push, "mash_indices_applied");
    if (!applied) {
        m_error = kBehind;
        m_errorDetails
            = QStringLiteral(
                  "selected_vocals_applied: missing or non-list mash_indices_applied in payload for compseg ")
              + QString::number(*index);
        emit changed();
        return;
    }
    AppliedVocals vocals;
    // An empty list is stored too, which keeps "nothing applied" distinct from a section that has
    // had no push.
    vocals.mashIndices = integersOf(*applied);
    vocals.fallbackToDefault = jsonBool(push, "fallback_to_default") == true;
    vocals.warning = jsonTrimmedText(push, "warning_message");
    if (vocals.warning)
        AppLog::w(kMixOverviewStoreTag, QStringLiteral("selected vocals applied with a warning"), *vocals.warning);
    m_appliedVocals[*index] = std::move(vocals);
    emit changed();
}

void MixOverviewStore::clearForMixSwitch()
{
    clearTimeline();
    m_error.reset();
    m_errorDetails.clear();
    emit changed();
}

void MixOverviewStore::closeAlternativesPanel()
{
    // A panel that is already closed causes no signal and keeps its generation.
    if (!m_panel.target && !m_panel.loading && !m_panel.error)
        return;
    // Raised on each close that gets this far, so a number read earlier no longer matches.
    ++m_panel.generation;
    m_panel.target.reset();
    m_panel.alternatives.clear();
    m_panel.loading = false;
    m_panel.error.reset();
    emit changed();
}

void MixOverviewStore::resetForNewHost()
{
    // Emptied before the calls below, because each can emit changed() and listeners should already
    // find the old host's records gone. An open panel gives two signals, a closed one gives one.
    m_appliedVocals.clear();
    closeAlternativesPanel();
    clearForMixSwitch();
}
