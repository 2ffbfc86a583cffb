/*
 * Keeps a playback position that is worked out on demand, with no timer: the methods that depend
 * on it call settle(), which moves it on by the clock time since m_anchorMs and sets the anchor to
 * now. advance() turns milliseconds into downbeats by walking the sections that readSections()
 * parsed and sorted, and msToNextBoundary() uses it for trial runs. The tempo under the position
 * decides how far time carries it, so settling must come before the sections, the position or the
 * playing state change; only load() skips it, as it starts afresh.
 */
#include "standin_transport.h"

#include "kit/json.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace json = boost::json;

namespace standin {

namespace {

constexpr double kFallbackBpm = 120;
// Dividing a tempo by this gives downbeats per millisecond: 120 / 240000 = 0.0005, so a downbeat
// lasts 2000 ms.
constexpr double kMsPerMinuteBeat = 60000.0 * 4; // a downbeat is four beats

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Missing, zero and negative numbers all come back as none, so a caller never divides by a tempo
// of zero.
std::optional<double> positive(const json::object &segment, const char *key)
{
    const auto value = jsonNumber(segment, key);
    return value && *value > 0 ? value : std::nullopt;
}

bool ramps(const StandinTransport::Section &s)
{
    // Equal first and last tempos do not count as a ramp: advance() divides by their difference.
    return s.fromBpm && s.toBpm && *s.fromBpm != *s.toBpm && s.downbeats > 0;
}

double tempoAt(const StandinTransport::Section &s, double downbeat)
{
    if (ramps(s))
        return *s.fromBpm + (*s.toBpm - *s.fromBpm) * std::clamp((downbeat - s.start) / s.downbeats, 0.0, 1.0);
    return s.bpm > 0 ? s.bpm : kFallbackBpm;
}

} // namespace

StandinTransport::StandinTransport(const json::object &mixContent, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyMs))
{
    load(mixContent);
}

void StandinTransport::load(const json::object &mixContent)
{
    readSections(mixContent);
    m_playing = false;
    m_position = 0;
    m_anchorMs = m_clock();
}

void StandinTransport::reshape(const json::object &mixContent)
{
    // The time already played belongs to the old sections and their tempos, so it is counted
    // before they are replaced.
    settle();
    readSections(mixContent);
    m_position = std::min(m_position, m_total);
    m_playing = m_playing && m_position < m_total;
}

void StandinTransport::readSections(const json::object &mixContent)
{
    m_sections.clear();
    m_total = 0;
    if (const json::array *segments = jsonArray(mixContent, "segments")) {
        for (const json::value &value : *segments) {
            const json::object *segment = value.if_object();
            if (!segment)
                continue;
            Section s;
            // A segment without a start is placed at the furthest end read so far, so plain lists
            // of lengths line up one after another.
            s.start = jsonNumber(*segment, "start_downbeat").value_or(m_total);
            s.downbeats = std::max(0.0, jsonNumber(*segment, "downbeats").value_or(0));
            s.bpm = positive(*segment, "bpm").value_or(0);
            if (jsonBool(*segment, "is_transition") == true) {
                s.fromBpm = positive(*segment, "from_bpm");
                s.toBpm = positive(*segment, "to_bpm");
            }
            m_total = std::max(m_total, s.start + s.downbeats);
            m_sections.push_back(s);
        }
    }
    // sectionIndex(), the gap search in advance() and msToNextBoundary() take the first match and
    // rely on this order.
    std::sort(m_sections.begin(), m_sections.end(), [](const Section &a, const Section &b) { return a.start < b.start; });
}

void StandinTransport::settle()
{
    const std::int64_t now = m_clock();
    if (m_playing) {
        m_position = advance(m_position, static_cast<double>(now - m_anchorMs));
        if (m_position >= m_total)
            m_playing = false;
    }
    m_anchorMs = now;
}

void StandinTransport::play()
{
    settle();
    // A mix played to its end starts again from its start.
    if (m_position >= m_total)
        m_position = 0;
    m_playing = m_total > 0;
}

void StandinTransport::pause()
{
    settle();
    m_playing = false;
}

void StandinTransport::seek(double downbeat)
{
    // Settling also moves the anchor to now, so time played before the jump is not added to the
    // new position.
    settle();
    m_position = std::clamp(std::isfinite(downbeat) ? downbeat : 0.0, 0.0, m_total);
}

bool StandinTransport::isPlaying()
{
    settle();
    return m_playing;
}

double StandinTransport::downbeat()
{
    settle();
    return m_position;
}

double StandinTransport::bpm()
{
    settle();
    const Section *s = sectionAt(m_position);
    return s ? tempoAt(*s, m_position) : kFallbackBpm;
}

int StandinTransport::sectionIndex()
{
    settle();
    if (m_sections.empty())
        return 0;
    // In a gap this gives the section after it, since only the ends are compared.
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        if (m_position < m_sections[i].start + m_sections[i].downbeats)
            return static_cast<int>(i);
    }
    return static_cast<int>(m_sections.size()) - 1;
}

double StandinTransport::totalDownbeats() const
{
    return m_total;
}

const StandinTransport::Section *StandinTransport::sectionAt(double downbeat) const
{
    for (const Section &s : m_sections) {
        if (downbeat >= s.start && downbeat < s.start + s.downbeats)
            return &s;
    }
    return nullptr;
}

double StandinTransport::advance(double from, double ms) const
{
    double at = std::clamp(from, 0.0, m_total);
    double left = std::max(0.0, ms);
    while (left > 0 && at < m_total) {
        const Section *s = sectionAt(at);
        // A gap between sections plays at the fallback tempo up to the next start.
        double end = m_total;
        if (s) {
            end = s->start + s->downbeats;
        } else {
            for (const Section &next : m_sections) {
                if (next.start > at) {
                    end = std::min(end, next.start);
                    break;
                }
            }
        }
        if (s && ramps(*s)) {
            // The tempo rises evenly per downbeat, so over time it follows tempo * exp(k * ms).
            // From 100 to 120 over 8 downbeats, k = 20 / (240000 * 8), and the whole ramp takes
            // ln(1.2) / k, about 17503 ms.
            const double k = (*s->toBpm - *s->fromBpm) / (kMsPerMinuteBeat * s->downbeats);
            const double now = tempoAt(*s, at);
            const double toEnd = std::log(*s->toBpm / now) / k;
            if (left < toEnd) {
                const double reached = now * std::exp(k * left);
                return s->start + (reached - *s->fromBpm) / (*s->toBpm - *s->fromBpm) * s->downbeats;
            }
            left -= toEnd;
            at = end;
            continue;
        }
        const double perMs = (s ? tempoAt(*s, at) : kFallbackBpm) / kMsPerMinuteBeat;
        const double toEnd = (end - at) / perMs;
        if (left < toEnd)
            return at + left * perMs;
        left -= toEnd;
        at = end;
    }
    return at;
}

std::optional<std::int64_t> StandinTransport::msToNextBoundary()
{
    settle();
    if (!m_playing)
        return std::nullopt;
    double next = m_total;
    for (const Section &s : m_sections) {
        if (s.start > m_position) {
            next = s.start;
            break;
        }
    }
    // Walk the time it takes in whole milliseconds: the smallest wait that reaches the boundary.
    std::int64_t lo = 0;
    // Doubles hi until it reaches the boundary, then halves the range. For a boundary 2000 ms away
    // hi stops at 2048 and the search narrows to 2000. The cap of 2^40 ends the doubling for very
    // slow tempos.
    std::int64_t hi = 1;
    while (advance(m_position, static_cast<double>(hi)) < next && hi < (std::int64_t(1) << 40))
        hi *= 2;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (advance(m_position, static_cast<double>(mid)) < next)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

json::object StandinTransport::playback()
{
    settle();
    return json::object{{"source", "local_engine"},
                        {"is_playing", m_playing},
                        {"current_downbeat", m_position},
                        {"bpm", bpm()},
                        {"active_lane_id", m_activeLane}};
}

} // namespace standin
