#pragma once

#include "kit/clock.h"
#include "models/mix/cue_state.h"
#include "models/mix/mix_segment.h"
#include "roll/cue_blocks.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CatalogProcessingStore;
class MixStore;
class ObservableDouble;
class RollViewportStore;
class TutorialController;

enum class InvitationLineKind { TapBlock, TapPicture, NextIn, NextSoon, GettingReady };

/// Two blocks are one when they are the same block with the same end and the same halves.
[[nodiscard]] bool sameCueBlock(const CueMashupBlock &a, const CueMashupBlock &b);

/// The sentence that invites the next mashup.
struct InvitationLine
{
    InvitationLineKind kind = InvitationLineKind::NextSoon;
    std::optional<QString> songTitle;
    int seconds = 0;                     ///< for NextIn
    std::optional<CueMashupBlock> block; ///< for TapBlock and TapPicture

    [[nodiscard]] QString text() const;
    bool operator==(const InvitationLine &other) const;
};

/// What the user made with the first lit guest vocal.
struct MashupLine
{
    std::optional<QString> vocalTitle;
    std::optional<QString> songTitle;
    [[nodiscard]] QString text() const;
    bool operator==(const MashupLine &) const = default;
};

/// A request to point at a vocal worth cueing, after a tap on empty roll space.
struct CueNudge
{
    int seq = 0;
    CueMashupBlock block;
    bool underPlayhead = false;
};

/// Leads a new host to the first mashup: while the mix plays in cue mode on the Live Mix tab it
/// picks the next vocal of another song to bring in and words it, frame by frame; after the first lit
/// guest vocal it names the mashup for a moment and retires. Listens to the playhead only while
/// something depends on it. UI thread only; times on the clock.
class FirstMashupInvitation : public QObject
{
    Q_OBJECT
public:
    struct Inputs
    {
        CatalogProcessingStore *processing = nullptr; ///< may be null
        MixStore *mix = nullptr;
        ObservableDouble *playhead = nullptr; ///< the shown downbeat, every frame
        TutorialController *tutorial = nullptr;
        RollViewportStore *viewport = nullptr;
    };

    FirstMashupInvitation(Inputs inputs, Clock &clock, QObject *parent = nullptr);
    ~FirstMashupInvitation() override;

    [[nodiscard]] const std::optional<InvitationLine> &line() const { return m_line; }
    [[nodiscard]] const std::optional<MashupLine> &mashup() const { return m_mashup; }
    [[nodiscard]] const std::optional<CueNudge> &nudge() const { return m_nudge; }
    [[nodiscard]] bool retired() const;
    [[nodiscard]] bool listeningToPlayhead() const { return m_listening; }
    /// Points at the nearest on-screen vocal worth cueing; at most once in 3 s.
    bool pointFromNowhere();
    void dispose();

    /// Whether the gates are open: tips on, host in cue mode, no problem banner, the Live Mix tab, a
    /// roll following at zoom 1.
    [[nodiscard]] bool gatesOpen() const;

    static constexpr std::chrono::seconds kMashupHold{6};
    static constexpr std::chrono::seconds kNudgeSpacing{3};

signals:
    void changed();

private:
    void evaluate();
    void takeNewAcceptance();
    [[nodiscard]] std::optional<InvitationLine> lineAt(double playhead);
    [[nodiscard]] bool mashupStillShowing(double playhead) const;
    void clearMashup();
    void listen(bool on);
    [[nodiscard]] std::optional<double> visibleEnd(double playhead) const;
    [[nodiscard]] const std::vector<CueMashupBlock> &blocks();
    [[nodiscard]] const MixSegmentList &segments() const;
    [[nodiscard]] double shownPlayhead() const;
    [[nodiscard]] bool hostInCueMode() const;

    Inputs m_inputs;
    Clock &m_clock;
    QPointer<TutorialController> m_tutorial;
    std::optional<InvitationLine> m_line;
    std::optional<MashupLine> m_mashup;
    std::optional<CueTarget> m_mashupTarget;
    std::optional<double> m_mashupBlockEnd;
    std::optional<WallTime> m_mashupAt;
    std::unique_ptr<Timer> m_mashupTimer;
    std::optional<CueNudge> m_nudge;
    std::optional<WallTime> m_lastNudgeAt;
    int m_nudgeCounter = 0;
    std::int64_t m_seenAcceptance = 0;
    bool m_acceptedOnce = false;
    bool m_listening = false;
    bool m_disposed = false;
    bool m_retryScheduled = false;
    MixSegments m_blocksFor;
    std::vector<CueMashupBlock> m_blocks;
    QMetaObject::Connection m_playheadConnection;
    std::vector<QMetaObject::Connection> m_connections;
};
