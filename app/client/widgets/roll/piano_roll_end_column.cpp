// The parts of the roll that follow the shown playhead besides the lanes: the end column with its
// pointer, the five rows that stand for the lanes while the mix plays, and the tutorial anchors.
#include "widgets/roll/piano_roll.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "roll/sticky_art.h"
#include "roll/vocal_runs.h"
#include "state/mix/mix_status_store.h"
#include "state/preference_flags.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/roll/cue_block_look.h"
#include "widgets/style/palette.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <cmath>

namespace {

const QColor kSectionAccent = QColor::fromRgba(0xFFB200DF);
const QColor kMainAccent = QColor::fromRgba(0xFF671DE7);
const QColor kSecondaryAccent = QColor::fromRgba(0xFF1DA0A0);

// Builds a clip tile with a countdown badge in its top right corner. The result sits at the
// origin, and the caller moves it into its cell.
RollNode upcomingTile(const std::string &clipId, double height, double width, const QColor &accent, int inDownbeats,
                      const RollBuildContext &ctx, const QString &key)
{
    const auto [artist, title] = ctx.clipIdentity(clipId);
    ClipTileInputs in;
    in.clipId = clipId;
    in.title = title;
    in.artist = artist;
    in.height = height;
    in.accent = accent;
    in.compact = true;
    RollNode box;
    box.key = key;
    box.rect = QRectF(0, 0, width, height);
    box.add(buildActionableClipTile(in, width, ctx, key + QStringLiteral("_clip")));
    RollNode badge;
    badge.key = key + QStringLiteral("_badge");
    badge.paint = RollPaint::Text;
    badge.text = QStringLiteral("▵") + QString::number(inDownbeats);
    badge.fill = shadedSurface(accent, 0.7);
    badge.radii = CornerRadii{4, 4, 4, 4};
    badge.style.px = 9 * 4.0 / 3.0;
    badge.style.weight = 700;
    badge.style.align = RollTextStyle::Align::Center;
    badge.style.elide = false;
    // The width is reckoned from the number of characters, not measured: "▵12" has three, so 8 +
    // 21 = 29, and in a tile 100 wide the badge starts at 70, leaving 1 free at the right.
    const double badgeWidth = 8 + 7 * static_cast<double>(badge.text.size());
    badge.rect = QRectF(width - 1 - badgeWidth, 1, badgeWidth, 14);
    box.add(std::move(badge));
    return box;
}

} // namespace

// Rebuilds the column for one playhead position. Nodes are placed relative to their parent, while
// the rectangles kept in members for hit testing are in the roll's own coordinates, so each must
// be shifted by the offsets of its parents.
void PianoRoll::buildEndColumn(double playhead)
{
    // Everything is cleared before the early return, so that a hidden column leaves no picks or
    // tap areas behind.
    m_endColumn = RollNode();
    m_endSection.reset();
    m_endMain.reset();
    m_endSectionCell = QRectF();
    m_endSectionButton = QRectF();
    m_endSecondaryRows.clear();
    if (!m_inputs.showEndColumn || !m_inputs.mixStore)
        return;
    const double L = m_laneHeight;
    const RollViewport view = viewportStore().view();
    const double P = view.pixelsPerDownbeat();
    const double start = view.leftDownbeat(playhead, m_nowLineX);
    // The column covers the last L pixels, so the range ends where it begins. With a width of
    // 1000, L of 100 and 10 pixels per downbeat, it spans 100 - 10 = 90 downbeats.
    const double end = start + m_width / P - L / P;
    const MixSegmentList &segs = shownSegments();
    EndColumnPicks picks = pickEndColumn(segs, playhead, start, end);
    // The picks outlive this call: endColumnTap, endColumnLongPress and tutorialAnchors work from
    // them until the next build.
    m_endSection = std::move(picks.section);
    m_endMain = std::move(picks.main);
    const RollBuildContext ctx = context();
    const bool actions = !m_inputs.readOnly;
    const double left = m_width - L;

    m_endColumn.key = QStringLiteral("end_column");
    m_endColumn.rect = QRectF(left, 0, L, m_height);
    // The lanes run on beneath: the column covers them.
    m_endColumn.fill = QColor::fromRgba(0xFF121212);
    m_endColumn.border = QColor::fromRgba(0xFF2A2A2A);
    m_endColumn.borderWidth = 1;
    RollNode lineCell;
    lineCell.key = QStringLiteral("end_line_cell");
    lineCell.rect = QRectF(0, rollRowTop(RollRow::Line, L), L, L);
    m_endColumn.add(std::move(lineCell));

    // The height of two out of three stacked rows with gaps of 2, the gap between the two
    // included. For L = 100 that is 96 / 3 * 2 + 2 = 66, and centring puts the top at 17.
    const double tileHeight = (L - 4) / 3 * 2 + 2;
    const double tileTop = (L - tileHeight) / 2;
    RollNode sectionCell;
    sectionCell.key = QStringLiteral("end_section_cell");
    sectionCell.rect = QRectF(0, rollRowTop(RollRow::Section, L), L, L);
    if (m_endSection) {
        // The countdown is rounded up: a section 3.2 downbeats away shows 4, and 0 appears only
        // once its start is reached.
        RollNode tile = upcomingTile(m_endSection->clipId, tileHeight, L, kSectionAccent,
                                     static_cast<int>(std::ceil(m_endSection->startDownbeat - playhead)), ctx,
                                     QStringLiteral("end_section_tile"));
        tile.rect.moveTop(tileTop);
        const auto advancing = m_inputs.mixStore->pendingVocalEditsForLane(kLaneSection);
        const auto key = vocalRunKeyFor(m_endSection->clipId, m_endSection->segrefId, m_endSection->startDownbeat);
        // The key joins clip, segment reference and start, so only a pending advance of this very
        // run dims the tile; other kinds of edit leave it as it is.
        if (const auto it = advancing.find(key); it != advancing.end() && it->second == VocalEditKind::Advance) {
            RollNode dim;
            dim.key = QStringLiteral("end_section_advancing");
            dim.rect = QRectF(0, 0, L, L);
            dim.opacity = 0.2;
            dim.add(std::move(tile));
            sectionCell.add(std::move(dim));
        } else {
            sectionCell.add(std::move(tile));
        }
        // Set in read-only mode too, since tutorialAnchors reports it as a place on the roll; the
        // tap handlers check read-only themselves.
        m_endSectionCell = sectionCell.rect.translated(left, 0);
        if (actions) {
            RollNode button;
            button.key = QStringLiteral("end_section_alternatives");
            button.rect = QRectF(L - 20, 2, 18, 18);
            // The leading E0 is the alpha, 224 of 255, so a little of the tile shows through the
            // button.
            button.fill = QColor::fromRgba(0xE0202020);
            button.radii = CornerRadii{6, 6, 6, 6};
            RollNode icon;
            icon.key = QStringLiteral("end_section_alternatives_icon");
            icon.paint = RollPaint::Icon;
            icon.icon = QStringLiteral("swap_horiz");
            icon.style.color = kSectionAccent;
            icon.rect = QRectF(3, 3, 12, 12);
            button.add(std::move(icon));
            // Taken before the button is moved into the cell. With a width of 1000 and L of 100
            // the cell starts at 900, so the button covers x from 980 to 998.
            m_endSectionButton = button.rect.translated(m_endSectionCell.topLeft());
            sectionCell.add(std::move(button));
        }
    }
    m_endColumn.add(std::move(sectionCell));

    RollNode mainCell;
    mainCell.key = QStringLiteral("end_main_cell");
    mainCell.rect = QRectF(0, rollRowTop(RollRow::MainInstrumental, L), L, L);
    if (m_endMain) {
        // No hit rectangle is kept for the main tile, so endColumnTap has nothing to match it
        // with.
        RollNode tile = upcomingTile(mainSongOf(*m_endMain), tileHeight, L, kMainAccent,
                                     static_cast<int>(std::ceil(m_endMain->startDownbeat - playhead)), ctx,
                                     QStringLiteral("end_main_tile"));
        tile.rect.moveTop(tileTop);
        mainCell.add(std::move(tile));
    }
    m_endColumn.add(std::move(mainCell));

    const double altHeight = alternateMainsLaneHeight(L);
    RollNode secondaryCell;
    secondaryCell.key = QStringLiteral("end_secondary_cell");
    secondaryCell.rect = QRectF(0, rollRowTop(RollRow::AlternateMains, L), L, altHeight);
    if (m_endMain && !m_endMain->secondaryMains.empty()) {
        const double rowHeight = secondaryTileHeight(altHeight);
        const auto &pending = m_inputs.mixStore->switchPendingCompseg();
        // A pending switch dims the options of its own segment and of later ones: with 4 pending,
        // a pick at 5 is dimmed and one at 3 is not. Dimming changes the look only; the rows are
        // still recorded for taps.
        const bool dimmed = pending && m_endMain->compsegIndex >= *pending;
        // At most three options get a row; further ones are left out.
        const std::size_t count = std::min<std::size_t>(m_endMain->secondaryMains.size(), 3);
        for (std::size_t i = 0; i < count; ++i) {
            const SecondaryMainView &option = m_endMain->secondaryMains[i];
            const auto [artist, title] = ctx.clipIdentity(option.toClipId);
            ClipTileInputs in;
            in.clipId = option.toClipId;
            in.title = title;
            in.artist = artist;
            in.height = rowHeight;
            in.accent = kSecondaryAccent;
            in.compact = true;
            const QString key = QStringLiteral("end_main_secondary_") + QString::number(i);
            RollNode row;
            row.key = key;
            // Rows are 2 apart, so at a height of 20 their tops lie at 0, 22 and 44.
            row.rect = QRectF(0, static_cast<double>(i) * (rowHeight + 2), L, rowHeight);
            row.opacity = dimmed ? 0.2 : 1.0;
            row.add(buildActionableClipTile(in, L, ctx, key + QStringLiteral("_tile")));
            // The entry carries the option's originalIndex and not i, because the switch is asked
            // for by that index, whatever place the option has in this list.
            if (actions)
                m_endSecondaryRows.push_back({row.rect.translated(left, secondaryCell.rect.top()),
                                              m_endMain->compsegIndex, option.originalIndex});
            secondaryCell.add(std::move(row));
        }
    }
    m_endColumn.add(std::move(secondaryCell));
}

// Returns true when the tap was used up here, and false when the caller may treat it as a tap on
// something else.
bool PianoRoll::endColumnTap(QPointF p)
{
    if (!m_inputs.showEndColumn || m_inputs.readOnly)
        return false;
    // The button lies inside the section cell, so it is tested first; otherwise a tap on it would
    // count towards a double tap.
    if (m_endSection && m_endSectionButton.contains(p)) {
        openSectionPicker(*m_endSection);
        return true;
    }
    if (m_endSection && m_endSectionCell.contains(p)) {
        const std::int64_t now = nowMicros();
        // Qt gives the interval in milliseconds and nowMicros counts microseconds, so 400 becomes
        // 400000.
        const std::int64_t interval
            = static_cast<std::int64_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) * 1000;
        // A lone tap is used up but only remembered; the second one within the interval advances
        // the section. Clearing the memory then makes a third quick tap begin a new pair instead
        // of advancing again.
        if (m_lastSectionTap && now - m_lastSectionTap->first <= interval) {
            m_lastSectionTap.reset();
            advanceSection(*m_endSection);
        } else {
            m_lastSectionTap = std::make_pair(now, p);
        }
        return true;
    }
    for (const auto &row : m_endSecondaryRows) {
        if (row.rect.contains(p)) {
            switchFromEndColumn(row.compsegIndex, row.originalIndex);
            return true;
        }
    }
    return false;
}

// A second way to the picker that the alternatives button opens, taking the whole section cell as
// its target.
bool PianoRoll::endColumnLongPress(QPointF p)
{
    if (!m_inputs.showEndColumn || m_inputs.readOnly || !m_endSection || !m_endSectionCell.contains(p))
        return false;
    openSectionPicker(*m_endSection);
    return true;
}

// ---------------------------------------------------------------- the playing rows

std::optional<CueTapHit> PianoRoll::cueRowHitAt(std::string_view lane, double playhead) const
{
    // The search runs from the sticky anchor to the downbeat at the right edge of the visible
    // width, both worked out for the given playhead, so a row can be resolved for a position other
    // than the one shown.
    const RollViewport view = viewportStore().view();
    return resolveCueRowTrigger(shownSegments(), lane, stickyAnchorDownbeat(view, m_nowLineX, playhead),
                                view.downbeatAtX(viewportStore().visibleWidth, playhead, m_nowLineX));
}

void PianoRoll::onCueRowActivate(const std::string &lane)
{
    if (!connected()) {
        m_notices.disconnected();
        return;
    }
    // The cue is resolved again at the moment of the press, because the row may have been built at
    // an earlier playhead. If nothing is found any more, nothing is sent.
    if (const auto hit = cueRowHitAt(lane, shownPlayhead()))
        sendCueAsk(m_inputs.link, m_notices, *hit, hit->next());
}

// Makes one row for each entry of kRollRows, in that order, also when there is nothing to name or
// press. The mix store is dereferenced unchecked; resetPlayingRows makes sure of it before handing
// this method on.
std::vector<PlayingRollRow> PianoRoll::buildPlayingRows(double playhead)
{
    const MixStore &store = *m_inputs.mixStore;
    const bool cueMode = store.cueMode();
    std::vector<PlayingRollRow> rows;
    for (RollRow r : kRollRows) {
        PlayingRollRow row;
        row.label = playingRollRowLabel(r);
        row.audible = m_lanePicking && m_audible.count(r) > 0;
        if (r == RollRow::MainInstrumental) {
            if (store.segments()) {
                if (const auto seg = segmentAt(*store.segments(), playhead)) {
                    const auto from = spokenClipName(&store, seg->fromClipId);
                    const auto to = spokenClipName(&store, seg->toClipId);
                    // The transition title needs both names. If either is missing, the row falls
                    // back to the instrumental clip, as it does outside a transition.
                    row.song = seg->isTransition && from && to
                                   ? std::optional<QString>(ProductCopy::listenPanelTransitionTitle(*from, *to))
                                   : spokenClipName(&store, seg->instrumentalClipId);
                }
            }
        } else if (const auto lane = laneIdOf(r)) {
            const std::string laneId(*lane);
            if (cueMode) {
                if (const auto hit = cueRowHitAt(laneId, playhead)) {
                    const bool tappable = !m_inputs.readOnly;
                    row.hint = cueSpoken(hit->state, laneId == kLaneMain, tappable,
                                         tappable ? std::optional<CueState>(hit->next()) : std::nullopt)
                                   .hint;
                    row.song = spokenSongOf(&store, hit->clipIds);
                    row.sounds = hit->sounds();
                    // The row can be pressed only when it has a hint to speak. The lane id is
                    // captured by value and the roll through a QPointer, since the callback may be
                    // kept longer than this loop or the widget lasts.
                    if (row.hint)
                        row.activation = [guard = QPointer<PianoRoll>(this), laneId] {
                            if (guard)
                                guard->onCueRowActivate(laneId);
                        };
                }
            } else if (!m_inputs.readOnly && store.cueModeFacts().cueModeKnown) {
                // Outside cue mode a press goes to the lane itself, and is offered only while
                // cueModeKnown is set and the roll can be edited.
                row.activation = [guard = QPointer<PianoRoll>(this), laneId] {
                    if (guard)
                        guard->onLaneActivate(QString::fromStdString(laneId));
                };
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Decides whether the playing rows must be rebuilt. It gathers their inputs into a reading,
// compares that with the last one, and on a difference renews the boundaries that changed and
// hands m_playingRows a builder to call for a given downbeat.
void PianoRoll::resetPlayingRows()
{
    const double playhead = shownPlayhead();
    if (!m_inputs.mixStore || !m_inputs.mixStore->playback().isPlaying) {
        // The reading must go along with the rows: if it stayed, resuming with the same inputs
        // would take the early return below and leave the rows empty.
        m_rowsReading.reset();
        m_playingRows.reset({}, {}, playhead);
        return;
    }
    const MixStore &store = *m_inputs.mixStore;
    const RollViewport view = viewportStore().view();
    const double t = store.playback().currentDownbeat;
    // The length in downbeats of the stretch cueRowHitAt searches: an anchor at 40 and a right
    // edge at 72 give 32.
    const double lookAhead = view.downbeatAtX(viewportStore().visibleWidth, t, m_nowLineX)
                             - stickyAnchorDownbeat(view, m_nowLineX, t);
    // The rows read the sections through the three vocal lanes' blocks (the same blocks mean the
    // same lines and cues) and the store's own list; while none of that changed, the rows built
    // last stay, asked again only when the playhead crosses a boundary.
    const MixSegmentList &shown = shownSegments();
    // Whatever buildPlayingRows comes to depend on, apart from the playhead, has to be part of
    // this reading, or a change in it would leave the old rows standing.
    RowsReading reading;
    reading.base = store.segments();
    // The order matters: the boundary code below takes the section lane as blocks[1] and the line
    // lane as blocks[2].
    for (const std::string_view lane : {kLaneMain, kLaneSection, kLaneLine})
        reading.blocks.push_back(sharedVocalRectBlocks(shown, lane));
    reading.contentSeq = store.contentSeq();
    reading.lanePicking = m_lanePicking;
    reading.audible = m_audible;
    reading.cueMode = store.cueMode();
    reading.cueModeKnown = store.cueModeFacts().cueModeKnown;
    reading.readOnly = m_inputs.readOnly;
    reading.lookAhead = lookAhead;
    reading.zoom = view.zoom;
    reading.nowLineX = m_nowLineX;
    reading.visibleWidth = viewportStore().visibleWidth;
    if (m_rowsReading && *m_rowsReading == reading)
        return;
    // The boundaries are a sort over every section's rects: each part is made again only from
    // another source (a cue answer changes one lane's).
    bool boundariesChanged = false;
    // This part does not depend on the look-ahead, so zooming keeps it. An empty list is always
    // computed again.
    if (m_sectionBoundaries.downbeats.empty() || m_sectionBoundaries.base != reading.base) {
        m_sectionBoundaries = {reading.base, nullptr, 0, sectionTriggerBoundaries(shown)};
        boundariesChanged = true;
    }
    for (const auto &[part, blocks] : {std::pair{&m_sectionLaneBoundaries, reading.blocks[1]},
                                       std::pair{&m_lineLaneBoundaries, reading.blocks[2]}}) {
        // The look-ahead belongs to the key because it goes into the boundaries: a new zoom or
        // width remakes both lane parts even when their blocks are the same.
        if (part->blocks == blocks && part->lookAhead == lookAhead)
            continue;
        *part = {nullptr, blocks, lookAhead, laneTriggerBoundaries(*blocks, lookAhead)};
        boundariesChanged = true;
    }
    // When only something like the audible lanes changed, the merged list is kept and just the
    // rows are built again.
    if (boundariesChanged)
        m_boundaries = mergeTriggerBoundaries({&m_sectionBoundaries.downbeats, &m_sectionLaneBoundaries.downbeats,
                                               &m_lineLaneBoundaries.downbeats});
    m_playingRows.reset([this](double downbeat) { return buildPlayingRows(downbeat); }, m_boundaries, playhead);
    // Comes last because the move empties the reading, whose blocks are used above.
    m_rowsReading = std::move(reading);
}

// ---------------------------------------------------------------- tutorial anchors

std::vector<RollTutorialAnchor> PianoRoll::tutorialAnchors() const
{
    // For each anchor, whether it may show and where it lies are worked out separately, so one can
    // have a place while mayShow is false, or an empty rectangle when its row or target is absent.
    std::vector<RollTutorialAnchor> out;
    if (!m_inputs.mixStore)
        return out;
    const MixStore &store = *m_inputs.mixStore;
    const MixSegmentList &shown = shownSegments();
    const MixSegmentList &all = store.segments() ? *store.segments() : shown;
    const double t = store.playback().currentDownbeat;
    const double L = m_laneHeight;
    const bool editable = !m_inputs.readOnly;
    const auto band = [&](RollRow row) {
        const double h = rollRowHeight(row, L);
        return h <= 0 ? QRectF() : QRectF(0, rollRowTop(row, L), m_width, h);
    };

    RollTutorialAnchor lane{QStringLiteral("lane-switch-tap"), false, {}};
    // Whether the hint may show is judged on the shown segments, while its place below is judged
    // on the store's own list.
    lane.mayShow = editable && m_lanePicking && vocalLaneReadyNearPlayhead(shown, t);
    if (vocalLaneReadyNearPlayhead(all, t)) {
        // Points to the first lane in this order that is not already active: the line lane as a
        // rule, the section lane when the line lane is the active one.
        for (const std::string_view id : {kLaneLine, kLaneSection, kLaneMain}) {
            if (id != store.playback().activeLaneId) {
                lane.rect = band(rollRowForLane(id));
                break;
            }
        }
    }
    out.push_back(lane);

    RollTutorialAnchor opener{QStringLiteral("opener-repick"), false, {}};
    if (m_inputs.mixStatus) {
        const auto &status = m_inputs.mixStatus->status();
        // An unknown playing state counts as playing and holds the hint back. The playhead must
        // also be at or before 0, so the hint is limited to a mix that has not moved past its
        // start.
        opener.mayShow = editable && !shown.empty() && connected() && !status.isPlaying.value_or(true)
                         && status.playheadDownbeat <= 0;
    }
    const RollRowBand instrumental = rollRowBand(RollRow::MainInstrumental, m_height);
    if (instrumental.height > 0 && !shown.empty()) {
        const MixSegmentView &first = *shown.front();
        const double x0 = m_nowLineX + (first.startDownbeat - shownPlayhead()) * kPixelsPerDownbeat;
        // The segment is cut to the roll's width: one starting at x = -50 and 300 wide gives 0 to
        // 250. One wholly outside fails the test below and leaves the rectangle empty.
        const double left = std::max(0.0, x0);
        const double right = std::min(m_width, x0 + first.downbeats * kPixelsPerDownbeat);
        if (left < right)
            opener.rect = QRectF(left, instrumental.top, right - left, instrumental.height);
    }
    out.push_back(opener);

    RollTutorialAnchor swipe{QStringLiteral("vocal-swipe-edits"), false, {}};
    const bool sectionAhead = std::any_of(shown.begin(), shown.end(), [t](const MixSegmentPtr &s) {
        // The end of the line is compared, so a line already under way at the playhead still
        // counts as ahead.
        return std::any_of(s->sectionVocalLines.begin(), s->sectionVocalLines.end(),
                           [t](const VocalLinePtr &l) { return l->endDownbeat > t; });
    });
    swipe.mayShow = editable && expertModeOf(m_inputs.mixStore, m_inputs.expertMode) && sectionAhead;
    swipe.rect = band(RollRow::Section);
    out.push_back(swipe);

    RollTutorialAnchor secondary{QStringLiteral("secondary-main-tap"), false, {}};
    // The segment now playing counts as well, up to its end, if it has other mains to offer.
    secondary.mayShow = editable && std::any_of(shown.begin(), shown.end(), [t](const MixSegmentPtr &s) {
                            return s->endDownbeat() > t && !s->secondaryMains.empty();
                        });
    const RollRowBand alt = rollRowBand(RollRow::AlternateMains, m_height);
    if (alt.height > 0)
        secondary.rect = QRectF(0, alt.top, m_width, alt.height);
    out.push_back(secondary);

    // Around the end column's section tile, while its double tap can act.
    RollTutorialAnchor advance{QStringLiteral("section-advance-double-tap"), false, {}};
    // Both values come from the last buildEndColumn call, so they are only as fresh as that build;
    // without a section pick the rectangle is empty.
    advance.mayShow = editable && m_inputs.showEndColumn && m_endSection.has_value();
    advance.rect = m_endSectionCell;
    out.push_back(advance);
    return out;
}
