#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace standin {

/// The engine's transport over the mix it plays: one position every answer and push reads. While
/// playing, the position runs in real time at the tempo of the section under it (a transition ramps
/// from its first to its last tempo) and stops at the end of the mix.
class StandinTransport
{
public:
    /// Milliseconds of a steady clock.
    using Clock = std::function<std::int64_t()>;

    struct Section
    {
        double start = 0;
        double downbeats = 0;
        double bpm = 0;
        std::optional<double> fromBpm;
        std::optional<double> toBpm;
    };

    explicit StandinTransport(const boost::json::object &mixContent, Clock clock = {});

    /// A mix opened or started: its sections, stopped at its start.
    void load(const boost::json::object &mixContent);
    /// The sections of the mix it plays changed (the mix grew): the position and whether it plays
    /// stay, clamped into the mix.
    void reshape(const boost::json::object &mixContent);

    void play();
    void pause();
    /// Clamped into the mix.
    void seek(double downbeat);

    [[nodiscard]] bool isPlaying();
    [[nodiscard]] double downbeat();
    /// The tempo at the position (120 where the mix names none).
    [[nodiscard]] double bpm();
    /// The index of the section under the position; the last one at the end.
    [[nodiscard]] int sectionIndex();
    [[nodiscard]] double totalDownbeats() const;
    /// Milliseconds until the position reaches the next section start or the end; none while stopped.
    [[nodiscard]] std::optional<std::int64_t> msToNextBoundary();

    [[nodiscard]] const std::string &activeLane() const { return m_activeLane; }
    void setActiveLane(std::string lane) { m_activeLane = std::move(lane); }

    /// The `playback` map of the playback answer and push.
    [[nodiscard]] boost::json::object playback();

    /// The downbeat reached after `ms` of playing from `from` (the mix's end at most).
    [[nodiscard]] double advance(double from, double ms) const;

private:
    void readSections(const boost::json::object &mixContent);
    /// Moves the position on to now.
    void settle();
    [[nodiscard]] const Section *sectionAt(double downbeat) const;

    Clock m_clock;
    std::vector<Section> m_sections;
    double m_total = 0;
    bool m_playing = false;
    double m_position = 0;
    std::int64_t m_anchorMs = 0;
    std::string m_activeLane = "main";
};

/// The mix the engine holds now: its name, its theme, its content as the user's edits left it, the
/// edits an undo can take back, and its transport.
struct StandinMix
{
    explicit StandinMix(const boost::json::object &fresh, StandinTransport::Clock clock = {})
        : transport(fresh, std::move(clock))
        , content(fresh)
    {}

    /// One edit of the mix: what it was called and the sections as they stood before it.
    struct Edit
    {
        std::string kind;
        boost::json::value segmentsBefore;
    };

    /// Opens `fresh` as the mix: stopped at its start, its edits forgotten.
    void open(const boost::json::object &fresh)
    {
        transport.load(fresh);
        // Cue revisions only rise: a client drops a cue answer once a view's revision reaches it.
        const boost::json::value *before = content.if_contains("cue_rev");
        const std::int64_t rev = before && before->is_int64() ? before->get_int64() : 0;
        content = fresh;
        if (const boost::json::value *now = content.if_contains("cue_rev"); now && now->is_int64())
            content["cue_rev"] = std::max(rev, now->get_int64());
        edits.clear();
        ++viewSeq;
    }

    StandinTransport transport;
    std::string name = "Late Harbour Session";
    /// The theme's description; none when the mix has no theme.
    std::optional<std::string> theme = "harbour at dusk";
    /// The sections with their vocals, cues and main songs, as edited.
    boost::json::object content;
    /// The edits an undo takes back, the last one last.
    std::vector<Edit> edits;
    /// Rises with every change of the content, so clients take the newer view.
    std::int64_t viewSeq = 0;
    /// What went wrong reopening the last mix at start (the mix status' `mix_restore`), if anything.
    std::optional<boost::json::object> restoreNotice;
};

} // namespace standin
