// The cue bookkeeping of MixStore: asks in flight, the engine's answers under the revision guard,
// and cue mode requests.
#include "state/mix/mix_store.h"

#include "roll/cue_blocks.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

// Appends rather than replaces, so several asks for one key can be in flight and the newest
// decides what is shown. The key has a single timer: each new ask restarts it, and when it fires
// all asks still listed under the key go together.
void MixStore::setCuePending(const CueTarget &target, CueState state, const std::optional<std::string> &requestId)
{
    const std::string key = target.key();
    m_pendingCues[key].push_back({requestId, state});
    m_pendingCueTimers.restart(key, kCuePendingTimeout, [this, key] {
        if (m_pendingCues.erase(key) != 0)
            notify();
    });
    notify();
}

// With a request id only that id counts. Without one, the oldest entry asking for the same state
// is taken. For entries r1 Lit and r2 Dim, settling r2 leaves r1, so the key shows Lit again. It
// never notifies; the callers do that.
bool MixStore::settleCueRequest(const std::string &key, CueState state, const std::optional<std::string> &requestId)
{
    const auto it = m_pendingCues.find(key);
    if (it == m_pendingCues.end())
        return false;
    auto &entries = it->second;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const PendingCue &entry) {
        return requestId ? entry.request == requestId : entry.state == state;
    });
    if (found == entries.end())
        return false;
    entries.erase(found);
    // The timer is cancelled only with the last ask, so asks that remain keep their timeout.
    if (entries.empty()) {
        m_pendingCues.erase(it);
        m_pendingCueTimers.cancel(key);
    }
    return true;
}

bool MixStore::settleCueRequestOfPieces(const std::optional<std::string> &requestId)
{
    // Without this return an empty id would equal the empty id of each ask made without one, and
    // would settle them all.
    if (!requestId)
        return false;
    bool removed = false;
    for (auto it = m_pendingCues.begin(); it != m_pendingCues.end();) {
        auto &entries = it->second;
        const auto before = entries.size();
        std::erase_if(entries, [&](const PendingCue &entry) { return entry.request == requestId; });
        removed = removed || entries.size() != before;
        if (entries.empty() && before != 0) {
            // Cancel comes before the erase because it->first lives in the map node that the erase
            // destroys.
            m_pendingCueTimers.cancel(it->first);
            it = m_pendingCues.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

void MixStore::clearCuePending(const CueTarget &target, CueState state, const std::optional<std::string> &requestId)
{
    // Both results are taken before they are combined: writing the calls straight into the ||
    // would skip the second whenever the first succeeded. The two removals then share one
    // notification.
    const bool own = settleCueRequest(target.key(), state, requestId);
    const bool pieces = settleCueRequestOfPieces(requestId);
    if (own || pieces)
        notify();
}

void MixStore::recordCueAnswer(const std::string &key, CueState state, std::optional<std::int64_t> rev)
{
    // With the view at revision 7, answers 6 and 7 stop here and 8 goes on. An answer without a
    // revision cannot be compared, so it passes both checks.
    if (rev && m_guards.viewCueRev && *m_guards.viewCueRev >= *rev)
        return; // the mix view already holds this answer
    // Only a strictly older answer is refused. An equal revision replaces the stored one, which
    // lets later entries of one reply override earlier ones for the same key.
    if (const auto it = m_answeredCues.find(key);
        it != m_answeredCues.end() && it->second.rev && rev && *rev < *it->second.rev)
        return;
    m_answeredCues[key] = AnsweredCue{rev, state};
    // Line detail older than the new answer no longer describes it. Lines at revision 5 go when
    // answer 6 arrives, while lines at 6 stay with answer 6. If either revision is missing, the
    // lines go.
    if (const auto lines = m_answeredLinesOff.find(key); lines != m_answeredLinesOff.end()) {
        const bool covers = lines->second.rev && rev && *lines->second.rev >= *rev;
        if (!covers)
            m_answeredLinesOff.erase(lines);
    }
}

void MixStore::recordCueLines(const std::string &key, const CueLinesOff &off, std::optional<std::int64_t> rev)
{
    if (rev && m_guards.viewCueRev && *m_guards.viewCueRev >= *rev)
        return;
    if (const auto it = m_answeredLinesOff.find(key);
        it != m_answeredLinesOff.end() && it->second.rev && rev && *rev < *it->second.rev)
        return;
    m_answeredLinesOff[key] = AnsweredLinesOff{off, rev};
}

void MixStore::applyCueReply(const CueTarget &target, CueState state, const CueReply &reply,
                             const std::optional<std::string> &bootId, const std::optional<std::string> &requestId,
                             std::optional<std::int64_t> cueRev)
{
    noteHostBoot(bootId);
    const std::string key = target.key();
    // The asks are settled before the answers are recorded, since a pending entry hides the answer
    // for its key in cueOverrideFor.
    settleCueRequest(key, state, requestId);
    settleCueRequestOfPieces(requestId);
    recordCueAnswer(key, state, cueRev);
    for (const auto &piece : reply.pieces)
        recordCueAnswer(piece.key(), state, cueRev);
    for (const auto &dimmed : reply.dimmed)
        recordCueAnswer(dimmed.key(), CueState::Dim, cueRev);
    // Looks come last, so their state wins over a piece or dimmed entry with the same key. Within
    // a look the state must precede the lines: recordCueAnswer would erase lines just stored when
    // there is no revision.
    for (const auto &look : reply.looks) {
        const std::string lookKey = look.target.key();
        recordCueAnswer(lookKey, look.state, cueRev);
        recordCueLines(lookKey, look.linesOff, cueRev);
    }
    // The growing number tells two acceptances apart even when target and state are equal.
    ++m_cueAcceptanceSeq;
    m_lastCueAcceptance = CueAcceptance{m_cueAcceptanceSeq, target, state};
    notify();
}

// Takes the view's new revision and drops the answers it covers. At revision 7, answers 6, 7 and
// those without a revision go, and 8 stays. Without a view revision only the unnumbered answers
// go. Pending asks are untouched, and nothing is notified here.
void MixStore::dropAnsweredCues(std::optional<std::int64_t> rev)
{
    m_guards.viewCueRev = rev;
    const auto covered = [&](const std::optional<std::int64_t> &own) { return !own || (rev && *own <= *rev); };
    std::erase_if(m_answeredCues, [&](const auto &entry) { return covered(entry.second.rev); });
    std::erase_if(m_answeredLinesOff, [&](const auto &entry) { return covered(entry.second.rev); });
}

void MixStore::clearAllCues()
{
    m_pendingCueTimers.cancelAll();
    m_pendingCues.clear();
    m_answeredCues.clear();
    m_answeredLinesOff.clear();
    // The guards are reset with the answers; a kept view revision would go on rejecting answers
    // with lower numbers. The cue mode value itself stays, only its request count and revision are
    // cleared.
    m_guards = MixVersionGuards{};
    m_cueMode.cueModeRequestsInFlight = 0;
    m_cueMode.cueModeRev.reset();
}

// The newest pending ask beats the recorded answer. An empty result means there is no override for
// the key.
std::optional<CueState> MixStore::cueOverrideFor(const std::string &key) const
{
    if (const auto it = m_pendingCues.find(key); it != m_pendingCues.end() && !it->second.empty())
        return it->second.back().state;
    if (const auto it = m_answeredCues.find(key); it != m_answeredCues.end())
        return it->second.state;
    return std::nullopt;
}

// Null means no override, which differs from a pointer to an empty CueLinesOff, meaning no line is
// off. A pending ask other than Lit gives null even if answered lines exist. The pointer may lead
// into m_answeredLinesOff, so don't hold it across changes to that map.
const CueLinesOff *MixStore::shownLinesOff(const std::string &key) const
{
    if (const auto it = m_pendingCues.find(key); it != m_pendingCues.end() && !it->second.empty()) {
        // A pending "on" shows every line on until the engine says otherwise.
        static const CueLinesOff kNoLineOff;
        return it->second.back().state == CueState::Lit ? &kNoLineOff : nullptr;
    }
    if (const auto it = m_answeredLinesOff.find(key); it != m_answeredLinesOff.end())
        return &it->second.off;
    return nullptr;
}

std::optional<CueLinesOff> MixStore::cueLinesOffFor(const std::string &key) const
{
    const auto *shown = shownLinesOff(key);
    return shown ? std::optional<CueLinesOff>(*shown) : std::nullopt;
}

namespace {

/// The sections of one list that use each cue key (a section's main part, the units of its section
/// and line lanes), made once per list: an answer then looks only at the sections it names.
struct CueKeySections
{
    // Holding the list keeps it alive, so a new list cannot reuse its address and be mistaken for
    // the indexed one.
    MixSegments of;
    std::unordered_map<std::string, std::vector<std::size_t>> sections;

    void add(std::string key, std::size_t section)
    {
        auto &at = sections[std::move(key)];
        // Comparing with the last entry is enough because sections are added in ascending order.
        // Units A, B, A in section 3 list that section once under A.
        if (at.empty() || at.back() != section)
            at.push_back(section);
    }
};

const CueKeySections &cueKeySections(const MixSegments &segments)
{
    // Each thread has its own index of the latest list it asked about. The returned reference is
    // overwritten by the thread's next call with a different list.
    thread_local CueKeySections index;
    if (index.of == segments)
        return index;
    index = CueKeySections{segments, {}};
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const MixSegmentView &section = *(*segments)[i];
        index.add(CueTarget::mainKey(section.compsegUid, section.compsegIndex), i);
        for (const auto &[lane, lines] : {std::pair{kLaneSection, &section.sectionVocalLines},
                                          std::pair{kLaneLine, &section.lineVocalLines}}) {
            const std::string *unit = nullptr;
            for (const auto &line : *lines) {
                if (line->segrefId && (!unit || *unit != *line->segrefId)) {
                    unit = &*line->segrefId;
                    index.add(CueTarget::unitKey(lane, *unit), i);
                }
            }
        }
    }
    return index;
}

} // namespace

MixSegments MixStore::cueShownSegments() const
{
    if (m_pendingCues.empty() && m_answeredCues.empty() && m_answeredLinesOff.empty())
        return m_segments;
    // The overlay is reused while the list and all three maps equal the copies kept with it, so
    // repeated calls return the same list object.
    if (m_cueShown && m_cueShown->from == m_segments && m_cueShown->pending == m_pendingCues
        && m_cueShown->answered == m_answeredCues && m_cueShown->linesOff == m_answeredLinesOff)
        return m_cueShown->shown;
    // Only the sections an override names are overlaid; every other one stays the store's own.
    const CueKeySections &index = cueKeySections(m_segments);
    std::set<std::size_t> named;
    const auto name = [&](const std::string &key) {
        if (const auto it = index.sections.find(key); it != index.sections.end())
            named.insert(it->second.begin(), it->second.end());
    };
    for (const auto &entry : m_pendingCues)
        name(entry.first);
    for (const auto &entry : m_answeredCues)
        name(entry.first);
    for (const auto &entry : m_answeredLinesOff)
        name(entry.first);
    std::optional<MixSegmentList> overlaid;
    for (const std::size_t i : named) {
        const MixSegmentPtr &section = (*m_segments)[i];
        const MixSegments one = overlayCueStates(
            std::make_shared<const MixSegmentList>(1, section),
            [this](const std::string &key) { return cueOverrideFor(key); },
            [this](const std::string &key) { return shownLinesOff(key); });
        // An unchanged pointer means the overlay altered nothing, so the full list is copied only
        // at the first real difference. If one of 40 sections differs, the other 39 pointers are
        // shared with the store.
        if (one->front() == section)
            continue;
        if (!overlaid)
            overlaid = *m_segments;
        (*overlaid)[i] = one->front();
    }
    const MixSegments shown = overlaid ? std::make_shared<const MixSegmentList>(std::move(*overlaid)) : m_segments;
    m_cueShown = CueShown{m_segments, m_pendingCues, m_answeredCues, m_answeredLinesOff, shown};
    return shown;
}

std::set<std::string> MixStore::cuePendingKeys() const
{
    std::set<std::string> keys;
    for (const auto &entry : m_pendingCues) {
        if (!entry.second.empty())
            keys.insert(entry.first);
    }
    return keys;
}

void MixStore::setCueMode(bool value)
{
    auto shown = std::tie(m_cueMode.cueMode, m_cueMode.cueModeKnown);
    setAndNotify(shown, std::tuple(value, true));
}

void MixStore::requestCueMode(bool value)
{
    // Only the first of several overlapping requests saves the value to return to; later ones
    // would save an unconfirmed value.
    if (m_cueMode.cueModeRequestsInFlight == 0)
        m_cueMode.cueModeBeforeRequests = m_cueMode.cueMode;
    ++m_cueMode.cueModeRequestsInFlight;
    setCueMode(value);
}

void MixStore::applyCueModeReply(bool value, const std::optional<std::string> &bootId,
                                 std::optional<std::int64_t> cueRev)
{
    noteHostBoot(bootId);
    const int inFlightBefore = m_cueMode.cueModeRequestsInFlight;
    if (m_cueMode.cueModeRequestsInFlight > 0)
        --m_cueMode.cueModeRequestsInFlight;
    m_cueMode.cueModeRev = cueRev;
    // The confirmed value becomes the fallback even when newer requests are open. With two in
    // flight, a first reply of on leaves the switch alone; if the second request then fails, the
    // switch goes to on.
    m_cueMode.cueModeBeforeRequests = value;
    // A reply overtaken by newer requests must not move the switch under the user's finger.
    if (inFlightBefore <= 1)
        setCueMode(value);
}

void MixStore::revertCueModeRequest(bool asked)
{
    if (m_cueMode.cueModeRequestsInFlight > 0) {
        // An earlier failure leaves the switch to the requests still open; the last one restores
        // the saved value. With no request counted, the opposite of what was asked is shown.
        if (--m_cueMode.cueModeRequestsInFlight == 0)
            setCueMode(m_cueMode.cueModeBeforeRequests);
        return;
    }
    setCueMode(!asked);
}

void MixStore::applyHostCueMode(bool value)
{
    // While a request is open, the host's value is skipped so it cannot undo the user's choice.
    if (m_cueMode.cueModeRequestsInFlight == 0)
        setCueMode(value);
}
