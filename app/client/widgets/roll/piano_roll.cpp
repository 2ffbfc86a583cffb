/*
 * Turns a mix's sections into a tree of drawing nodes, one per layer, and paints that tree against
 * a moving playhead. A resize, a viewport change or a mode change runs layoutPass, which measures
 * and then builds; a mix store notification only builds; a playhead tick runs onPlayhead alone.
 * The build gathers rows into locals, compares what each row read with the readings of the last
 * build, and replaces only the rows that differ. It ends in onPlayhead, which needs the committed
 * origin and the freshly collected chip pointers. Errors are logged at the pass that raised them,
 * and the widget goes on with the nodes it holds.
 */
#include "widgets/roll/piano_roll.h"

#include "kit/log/app_log.h"
#include "kit/observable_value.h"
#include "state/mix/playhead_controller.h"
#include "state/preference_flags.h"
#include "state/roll_page/roll_page_stores.h"
#include "state/roll_page/roll_selection.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/roll/piano_roll_accessible.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>
#include <exception>

namespace {

// Gathers pointers into the tree itself, parents before children. They hold only while the vectors
// that own those nodes stay as they are, so a replaced row or piece calls for a new collection.
void collectChipNodes(RollNode &node, std::vector<RollNode *> &out)
{
    if (node.chips)
        out.push_back(&node);
    for (auto &child : node.children)
        collectChipNodes(child, out);
}

// Looks in one layer and, on a hit, moves the node's rect by the origin that the search reports.
// On a miss the caller's rect is left untouched.
const RollNode *findIn(const RollNode &layer, const QString &key, QRectF *rect)
{
    QPointF origin;
    const RollNode *node = layer.find(key, &origin);
    if (node && rect)
        *rect = node->rect.translated(origin);
    return node;
}

} // namespace

// The painter takes its pictures from m_inputs, not from the parameter, which has been moved from
// by then. This relies on m_inputs being declared before m_painter.
PianoRoll::PianoRoll(PianoRollInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_painter(m_inputs.pictures)
{
    setObjectName(QStringLiteral("piano_roll"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_notices.overlay = m_inputs.overlay;
    m_notices.plainText = m_inputs.showNotice;
    m_notices.haptic = [this] { ++m_hapticTaps; };
    // Made even when the page brings its own store, so viewportStore() has something to answer
    // without one. The roll is its parent and deletes it.
    m_ownViewport = new RollViewportStore(this);
    installPianoRollAccessibility();
    if (m_inputs.mixStore)
        connect(m_inputs.mixStore, &MixStore::changed, this, [this] {
            buildPass();
            update();
        });
    // A new viewport changes the scale that rows are built at, so the whole layout runs again, not
    // just the build.
    connect(&viewportStore(), &RollViewportStore::changed, this, [this] {
        layoutPass();
        update();
    });
    // Selection is in no built node's reading, so a repaint is enough.
    if (m_inputs.selection)
        connect(m_inputs.selection, &RollSelection::changed, this, [this] { update(); });
    // Playhead ticks go straight to onPlayhead and skip the build; a row's content changes only
    // through a build or its own word chips.
    if (m_inputs.playhead && m_inputs.playhead->downbeat()) {
        m_playheadValue = m_inputs.playhead->downbeat();
        connect(m_inputs.playhead->downbeat(), &ObservableDouble::changed, this, &PianoRoll::onPlayhead);
    }
    m_nowLine.key = QStringLiteral("now_line");
    m_nowLine.fill = Qt::white;
    m_status.key = QStringLiteral("roll_zoom_state");
    m_status.rect = QRectF(0, 0, 1, 1);
    if (m_inputs.pickerOpen) {
        // After the first frame: no picker is open on a new roll.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Runs later from the event loop. With the roll as context object, Qt drops the
                // call if the roll is destroyed first.
                if (m_inputs.pickerOpen)
                    m_inputs.pickerOpen->setValue(false);
            },
            Qt::QueuedConnection);
    }
}

PianoRoll::~PianoRoll() = default;

RollViewportStore &PianoRoll::viewportStore() const
{
    return m_inputs.viewportStore ? *m_inputs.viewportStore : *m_ownViewport;
}

// Prefers the playhead controller's value, then the store's last playback reading, then 0 when
// there is neither.
double PianoRoll::shownPlayhead() const
{
    return m_inputs.playhead ? m_inputs.playhead->shown()
                             : (m_inputs.mixStore ? m_inputs.mixStore->playback().currentDownbeat : 0.0);
}

RollBuildContext PianoRoll::context() const
{
    RollBuildContext ctx;
    ctx.mixStore = m_inputs.mixStore;
    ctx.pictures = m_inputs.pictures;
    ctx.processing = m_inputs.processing;
    return ctx;
}

void PianoRoll::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPass();
}

// The order matters: the now line comes from the lane height, the tile room from the now line and
// visible width, and the build reads all of them.
void PianoRoll::layoutPass()
{
    m_width = width();
    m_height = height();
    m_laneHeight = pianoRollLaneHeight(m_height);
    m_nowLineX = rollNowLineX(m_laneHeight, m_width);
    RollViewportStore &store = viewportStore();
    store.nowLineX = m_nowLineX;
    // The end column is one lane high and equally wide. With a width of 1000, a lane height of 100
    // and the now line at 300, the visible width is 900 and the tile room 900 - 300 - 28 = 572.
    // The room is held at 0 when the roll is too narrow.
    store.visibleWidth = m_inputs.showEndColumn ? m_width - m_laneHeight : m_width;
    m_tileRoomWidth = std::max(0.0, store.visibleWidth - m_nowLineX - 28);
    // Wider than 2000 px the column grows so that it still reaches 5 visible spans past its origin.
    m_columnWidth = m_width > 2000 ? std::max(10000.0, 5 * m_width) : 10000.0;
    m_nowLine.rect = QRectF(m_nowLineX - 1, 0, 2, m_height);
    m_rowNames = buildRowNameLayer(m_laneHeight, m_width);
    // Rows get m_columnWidth only when they are built, and that width is in no reading. Without
    // forgetting here, a kept row would hold the old width after a resize.
    forgetReadings();
    buildPass();
}

// Drops only the records used for comparing, not the nodes, so the last frame stays drawable until
// the next build replaces it. Without a lyrics reading, that build also places the whole lyrics
// layer anew.
void PianoRoll::forgetReadings()
{
    m_laneReadings.clear();
    m_altReading.reset();
    m_lyricsReading.reset();
    m_rowsReading.reset();
}

// Pictures and processing reach the rows through the build context and are in no reading, so a
// comparison could not notice their change.
void PianoRoll::sourcesChanged()
{
    forgetReadings();
    buildPass();
    update();
}

// Setting the modes already in force does nothing, which spares a full layout.
void PianoRoll::setModes(bool readOnly, bool showEndColumn)
{
    if (readOnly == m_inputs.readOnly && showEndColumn == m_inputs.showEndColumn)
        return;
    m_inputs.readOnly = readOnly;
    m_inputs.showEndColumn = showEndColumn;
    // The end column takes its lane's width from the visible part.
    layoutPass();
    update();
}

// An exception up to the commit in build() leaves the members as they were, as everything before
// it works on locals. The failure is counted and logged, and does not reach the caller.
void PianoRoll::buildPass()
{
    try {
        build();
    } catch (const std::exception &error) {
        ++m_failedBuilds;
        AppLog::e(QStringLiteral("pianoRoll"), QStringLiteral("build failed; keeping the last frame"),
                  QString::fromUtf8(error.what()));
    }
}

// Works in three steps: read the store and make the changed rows, commit them to the members, then
// bring the layers that depend on them up to date. Anything that may throw while a row is made
// belongs before the commit.
void PianoRoll::build()
{
    if (!m_inputs.mixStore)
        return;
    const MixStore &store = *m_inputs.mixStore;
    const RollViewport view = viewportStore().view();
    const double P = view.pixelsPerDownbeat();
    // Downbeats across the full widget width, end column included: 800 px at 100 px per downbeat
    // give 8.
    const double V = m_width / P;
    const bool cueMode = store.cueMode();

    // After these fallbacks neither list is null, and the code below dereferences both unchecked.
    // In cue mode the shown list may differ from the store's own; otherwise they are the same
    // object.
    MixSegments base = store.segments();
    if (!base)
        base = std::make_shared<const MixSegmentList>();
    MixSegments shown = cueMode ? store.cueShownSegments() : base;
    if (!shown)
        shown = base;
    // Until the store knows whether cue mode is on, lanes are not offered for picking.
    const bool lanePicking = store.cueModeFacts().cueModeKnown && !cueMode;
    const bool acting = !m_inputs.readOnly;
    // The look is made again only when what it is made from changed: the sections' ids (which the
    // store's own list has as the shown one does: a cue answer keeps the look) or the pending keys.
    std::set<std::string> pending;
    if (cueMode)
        pending = store.cuePendingKeys();
    // The section list is compared by pointer. m_lookFrom shares ownership of it, so a new list
    // cannot turn up at the old address and pass for the same one.
    const bool lookKept = cueMode && m_cueLook && m_lookFrom.shown == base && m_lookFrom.pending == pending
                          && m_lookFrom.acting == acting;
    std::optional<CueLook> look;
    if (cueMode && !lookKept) {
        look = CueLook::forSegments(
            *shown, acting,
            [guard = QPointer<PianoRoll>(this)](std::string_view lane, double downbeat, bool top) {
                if (guard)
                    guard->onCueActivate(lane, downbeat, top);
            },
            std::unordered_set<std::string>(pending.begin(), pending.end()));
    }
    // Stays empty outside lane picking; laneInputs then marks each row audible without asking this
    // set.
    std::set<RollRow> audible;
    if (lanePicking) {
        for (RollRow r : audibleRowsFor(store.playback().activeLaneId))
            audible.insert(r);
    }
    // The column starts about three spans before the playhead and keeps that origin until the
    // playhead is more than four spans past it or falls before it. With V = 8 and t = 100 the
    // origin becomes 76 and holds up to t = 108. A new origin changes each row's reading, so all
    // rows are built again; moving it at every reading would defeat the reuse.
    const double t = store.playback().currentDownbeat;
    double origin = m_origin;
    if (t - origin > 4 * V || t < origin)
        origin = std::floor(t - 3 * V);
    const double visibleStart = view.leftDownbeat(t, m_nowLineX);
    const double visibleEnd = visibleStart + V;
    const double playhead = shownPlayhead();
    const ArtColumn artColumn{m_nowLineX, view};
    const RollBuildContext ctx = context();
    // May point into the local look, which is moved into m_cueLook at the commit, so it serves
    // only the row builds before that.
    const CueLook *lookPtr = lookKept ? &*m_cueLook : look ? &*look : nullptr;

    // Answers an empty function when taps must do nothing, and the reading records just whether
    // one is set. The link state is therefore asked at the tap: a kept row would otherwise act on
    // the state from when it was built.
    auto laneActivation = [&](const std::string &lane) -> std::function<void()> {
        if (!lanePicking || m_inputs.readOnly)
            return {};
        return [guard = QPointer<PianoRoll>(this), lane] {
            if (!guard || !guard->m_inputs.mixStore)
                return;
            if (guard->m_inputs.mixStore->wsStatus() != LinkStatus::Connected) {
                if (guard->m_inputs.showNotice)
                    guard->m_inputs.showNotice(QStringLiteral("Not connected to the host. Try again once it's back."),
                                               2000);
                return;
            }
            if (guard->m_inputs.onLaneTap)
                guard->m_inputs.onLaneTap(QString::fromStdString(lane));
        };
    };
    // What every lane row gets; the instrumental row then drops pending edits, cue look and activation.
    auto laneInputs = [&](const std::string &lane, LaneContent content, RollRow row) {
        LaneInputs in;
        in.laneType = lane;
        in.content = content;
        in.audible = lanePicking ? audible.count(row) > 0 : true;
        in.lanePicking = lanePicking;
        in.segments = shown;
        in.visibleStartDownbeat = visibleStart;
        in.visibleEndDownbeat = visibleEnd;
        in.originDownbeat = origin;
        in.laneHeight = m_laneHeight;
        in.switchPendingIndex = store.switchPendingCompseg();
        in.pixelsPerDownbeat = P;
        in.showWords = true;
        in.artColumn = artColumn;
        return in;
    };
    // A lane is built again only when something it reads changed: a playback reading that moves the
    // window without bringing a block in or out, or a cue answer on another lane, leaves it as it was.
    const auto stampsOf = [&](const std::vector<std::string> &clipIds) {
        std::vector<std::uint64_t> stamps;
        stamps.reserve(clipIds.size());
        for (const auto &id : clipIds)
            stamps.push_back(store.clipDirectoryStamp(id));
        return stamps;
    };
    const auto readingOf = [&](const LaneInputs &in, LaneShownParts parts) {
        LaneReading r;
        // The ids must be read before the parts are moved into the reading on the next line.
        r.clipStamps = stampsOf(parts.clipIds());
        r.parts = std::move(parts);
        // Records where the pending switch begins on this lane: on the main lane at the pending
        // section, on the others one section later. With index 3 pending, the main lane looks for
        // the first section numbered 3 or more, the others for 4 or more. It stays unset if there
        // is none. The position is kept because that section may lie outside the shown parts.
        if (in.switchPendingIndex && in.segments) {
            const int from = in.laneType == kLaneMain ? *in.switchPendingIndex : *in.switchPendingIndex + 1;
            for (const auto &seg : *in.segments) {
                if (seg->compsegIndex >= from) {
                    r.switchOverlayAt = seg->startDownbeat;
                    break;
                }
            }
        }
        r.look = in.cueLook != nullptr;
        r.canAct = in.cueLook && in.cueLook->canAct;
        if (in.cueLook) {
            // Asks on a lane are keyed "<lane>|…"; the main lane's "main|…".
            const std::string prefix = in.laneType + '|';
            for (const std::string &key : pending) {
                if (key.compare(0, prefix.size(), prefix) == 0)
                    r.pending.insert(key);
            }
        }
        r.audible = in.audible;
        r.lanePicking = in.lanePicking;
        r.activates = static_cast<bool>(in.onActivate);
        r.origin = in.originDownbeat;
        r.laneHeight = in.laneHeight;
        r.pixelsPerDownbeat = in.pixelsPerDownbeat;
        r.switchPending = in.switchPendingIndex;
        r.edits = in.pendingEdits;
        r.showWords = in.showWords;
        r.hasPlayhead = in.hasPlayhead;
        r.artColumn = in.artColumn;
        return r;
    };
    // An entry left empty means that the row in the column is kept.
    std::vector<std::optional<LaneBuild>> lanes(kLaneRows);
    std::vector<LaneReading> readings;
    // Call it in row order, as the reading is appended and must land at index i. The parts found
    // for the comparison are also the ones the row is built from, so reading and row cannot
    // disagree.
    const auto buildIfChanged = [&](std::size_t i, const LaneInputs &in) {
        readings.push_back(readingOf(in, laneShownParts(in)));
        if (i < m_laneReadings.size() && m_laneReadings[i] == readings.back() && i < m_lanes.size())
            return;
        lanes[i] = buildLane(in, readings.back().parts, ctx, playhead);
    };
    std::size_t index = 0;
    // Fixes rows 0 to 2 as the vocal lanes, with the instrumental row at 3. The lyrics code below
    // relies on the first three being vocals.
    for (const std::string &lane : {std::string(kLaneLine), std::string(kLaneSection), std::string(kLaneMain)}) {
        LaneInputs in = laneInputs(lane, LaneContent::Vocals, rollRowForLane(lane));
        in.hasPlayhead = true;
        const auto edits = store.pendingVocalEditsForLane(lane);
        in.pendingEdits = std::map<std::string, VocalEditKind>(edits.begin(), edits.end());
        // Below 100 px per downbeat the vocal rows are asked for without words.
        in.showWords = P >= 100;
        in.cueLook = lookPtr;
        in.onActivate = laneActivation(lane);
        buildIfChanged(index++, in);
    }
    buildIfChanged(index, laneInputs(std::string(kLaneMain), LaneContent::MainInstrumental, RollRow::MainInstrumental));
    SecondaryMainLaneInputs alt;
    alt.segments = shown;
    alt.originDownbeat = origin;
    alt.rowHeight = alternateMainsLaneHeight(m_laneHeight);
    alt.visibleStartDownbeat = visibleStart;
    alt.visibleEndDownbeat = visibleEnd;
    alt.playheadDownbeat = t;
    alt.switchPendingIndex = store.switchPendingCompseg();
    alt.pixelsPerDownbeat = P;
    alt.maxTileWidth = m_tileRoomWidth;
    alt.expert = expertModeOf(m_inputs.mixStore, m_inputs.expertMode);
    // The row reads the sections it shows and the directory entries of the songs they offer.
    AltReading altReading{alt, secondaryMainsShown(alt), {}, {}};
    std::vector<std::string> offered;
    // The store's own sections stand for the shown ones: the row reads no cue.
    const MixSegmentList &uncued = base->size() == shown->size() ? *base : *shown;
    // These indices were found in the shown list, so the store's own list stands in only when both
    // have the same size. An index out of range throws from at() and ends the build before the
    // commit.
    for (const SecondaryMainShown &at : altReading.shown) {
        const MixSegmentPtr &section = uncued.at(at.index);
        altReading.sections.push_back(section);
        for (const auto &alternative : section->secondaryMains)
            offered.push_back(alternative.toClipId);
    }
    altReading.clipStamps = stampsOf(offered);
    // The list, window and playhead change with playback and would make each comparison fail. What
    // the row takes from them is already held in the shown entries and their sections.
    altReading.inputs.segments = nullptr;
    altReading.inputs.visibleStartDownbeat = altReading.inputs.visibleEndDownbeat = 0;
    altReading.inputs.playheadDownbeat = 0;
    std::optional<RollNode> altRow;
    // Without a full column there is no earlier row to keep, so the row is made whatever the
    // reading says.
    if (!m_altReading || !(*m_altReading == altReading) || m_column.children.size() != kLaneRows + 1)
        altRow = buildSecondaryMainLane(alt, ctx, m_laneHeight);

    // Everything built: commit. The column keeps the rows that did not change as they are, word chips
    // following the playhead included.
    m_shown = shown;
    // Leaving cue mode drops the look and its source, so entering it again makes a new one.
    if (!cueMode) {
        m_cueLook.reset();
        m_lookFrom = {};
    } else if (!lookKept) {
        m_cueLook = std::move(look);
        m_lookFrom = {base, std::move(pending), acting};
    }
    m_lanePicking = lanePicking;
    m_audible = audible;
    m_origin = origin;
    m_visibleStart = visibleStart;
    m_visibleEnd = visibleEnd;
    if (m_column.children.size() != kLaneRows + 1) {
        m_column = RollNode();
        m_column.children.resize(kLaneRows + 1);
    }
    m_column.key = QStringLiteral("lane_column");
    m_lanes.resize(kLaneRows);
    m_laneBuilds.resize(kLaneRows);
    bool anyLane = false;
    for (std::size_t i = 0; i < kLaneRows; ++i) {
        if (!lanes[i])
            continue;
        anyLane = true;
        RollNode &row = m_column.children[i];
        // The row moves into the column before the rest of the build moves into m_lanes, which
        // keeps only the row's key. The lyrics step reads the lane's name from that key.
        row = std::move(lanes[i]->row);
        row.rect.setWidth(m_columnWidth);
        m_lanes[i] = std::move(*lanes[i]);
        m_lanes[i].row = RollNode();
        m_lanes[i].row.key = row.key; // the row itself lives in the column
        // Each rebuilt row gets a number not used before, so the lyrics reading can tell a new
        // build from a kept one without comparing nodes.
        m_laneBuilds[i] = ++m_builds;
    }
    m_laneReadings = std::move(readings);
    if (altRow) {
        altRow->rect.setWidth(m_columnWidth);
        m_column.children[kLaneRows] = std::move(*altRow);
        m_altReading = std::move(altReading);
    }
    // The list is flat, so one rebuilt row means writing all of it again. Scrolling needs no
    // rewrite, since the offset is added when the nodes are read.
    if (anyLane || altRow || m_a11y.empty()) {
        m_a11y.clear();
        for (const auto &lane : m_lanes) {
            m_a11y.push_back(lane.node);
            for (const auto &child : lane.children)
                m_a11y.push_back(child);
        }
        const RollNode &altNodeRow = m_column.children[kLaneRows];
        RollA11yNode altNode;
        altNode.key = altNodeRow.key;
        altNode.label = QStringLiteral("Other main songs lane");
        altNode.inColumn = true;
        altNode.rect = altNodeRow.rect;
        m_a11y.push_back(altNode);
    }

    StickyArtInputs sticky;
    sticky.segments = shown;
    sticky.base = base;
    sticky.viewport = view;
    sticky.originDownbeat = origin;
    sticky.anchorX = m_nowLineX;
    sticky.laneHeight = m_laneHeight;
    sticky.rollWidth = m_width;
    sticky.audibleRows = audible;
    sticky.lanePicking = lanePicking;
    // Taken from the member, because a newly made local look has been moved from by now.
    sticky.look = m_cueLook ? &*m_cueLook : nullptr;
    m_stickyLayer.update(sticky);

    // The lyrics over the art are made again only for other lane builds or other rects chosen.
    const double threshold = lyricsOverArtThreshold(view.leftDownbeat(playhead, m_nowLineX), m_laneHeight, m_width,
                                                    view);
    LyricsReading lyrics{{}, {}, m_audible, m_laneHeight, m_width};
    for (std::size_t i = 0; i < 3; ++i) {
        lyrics.laneBuilds.push_back(m_laneBuilds[i]);
        lyrics.shown.push_back(laneLyricsOverArtShown(m_lanes[i], threshold, ctx));
    }
    // Row audibility, lane height and width decide where the lyrics boxes sit. If one differs,
    // replacing pieces inside the old boxes is not enough and the layer is placed again.
    const bool samePlaces = m_lyricsReading && m_lyricsReading->audible == lyrics.audible
                            && m_lyricsReading->laneHeight == lyrics.laneHeight
                            && m_lyricsReading->width == lyrics.width;
    if (samePlaces) {
        // Only the lanes built again or showing other rects get other pieces.
        for (std::size_t i = 0; i < 3; ++i) {
            if (m_lyricsReading->laneBuilds[i] != lyrics.laneBuilds[i] || m_lyricsReading->shown[i] != lyrics.shown[i])
                replaceLyricsOverArtPieces(m_lyrics, i, laneLyricsOverArt(m_lanes[i], lyrics.shown[i], ctx, playhead));
        }
    } else {
        std::vector<LyricsOverArtRow> rows;
        for (std::size_t i = 0; i < 3; ++i) {
            LyricsOverArtRow row;
            // Drops the first nine characters of the row key; the rest must be a lane name that
            // rollRowForLane knows.
            row.row = rollRowForLane(m_lanes[i].row.key.mid(9).toStdString());
            row.pieces = laneLyricsOverArt(m_lanes[i], lyrics.shown[i], ctx, playhead);
            rows.push_back(std::move(row));
        }
        m_lyrics = placeLyricsOverArt(rows, 0, m_laneHeight, m_width, m_audible);
        // Entry i belongs to box i of the lyrics layer: 2 px for an audible row, otherwise 0.
        // onPlayhead takes it off the left edge of the box's content.
        m_lyricsInsets.clear();
        for (const auto &row : rows)
            m_lyricsInsets.push_back(m_audible.count(row.row) ? 2.0 : 0.0);
    }
    m_lyricsReading = std::move(lyrics);
    // Must follow the last change to the column and lyrics and come before onPlayhead, which
    // writes through these pointers.
    collectChips();
    m_rowsStale = true;
    onPlayhead(playhead);
}

void PianoRoll::collectChips()
{
    m_chips.clear();
    collectChipNodes(m_column, m_chips);
    collectChipNodes(m_lyrics, m_chips);
}

// Uses the origin and rows of the last build and makes no lane again, so a tick stays cheap. It
// also runs at the end of each completed build, to place new rows before they are painted.
void PianoRoll::onPlayhead(double downbeat)
{
    const RollViewport view = viewportStore().view();
    m_offset = view.laneColumnOffsetPx(downbeat, m_nowLineX, m_origin);
    m_column.rect = QRectF(m_offset, 0, m_columnWidth, m_height);
    // A chip set reports whether the playhead changed it; only then are its nodes replaced.
    for (RollNode *node : m_chips) {
        if (node->chips->update(downbeat))
            node->children = node->chips->chips();
    }
    // Moves the first child of each box, which holds the lyrics, along with the column. With an
    // offset of -350 and an inset of 2 its left edge goes to -352. Boxes without content are
    // skipped.
    for (std::size_t i = 0; i < m_lyrics.children.size() && i < m_lyricsInsets.size(); ++i) {
        auto &box = m_lyrics.children[i];
        if (!box.children.empty())
            box.children.front().rect.moveLeft(m_offset - m_lyricsInsets[i]);
    }
    rebuildPinned(downbeat);
    // Caught here, apart from the pinned art, so a failure in one still lets the other update and
    // the repaint be requested. It counts as a failed build too.
    try {
        buildEndColumn(downbeat);
    } catch (const std::exception &error) {
        ++m_failedBuilds;
        AppLog::e(QStringLiteral("pianoRoll"), QStringLiteral("frame failed; keeping the last frame"),
                  QString::fromUtf8(error.what()));
    }
    update();
}

// The layer is assigned only once its build has returned, so an error leaves the earlier pinned
// art in place.
void PianoRoll::rebuildPinned(double playhead)
{
    try {
        m_sticky = m_stickyLayer.build(playhead, context());
    } catch (const std::exception &error) {
        ++m_failedBuilds;
        AppLog::e(QStringLiteral("pianoRoll"), QStringLiteral("pinned art failed; keeping the last frame"),
                  QString::fromUtf8(error.what()));
    }
}

StickyArtPlan PianoRoll::stickyPlan(RollRow row) const
{
    return m_stickyLayer.planFor(row, shownPlayhead());
}

// The tap is resolved against the sections shown at the time of the call, not those the look was
// made from. Without a link only the notice appears, and a tap that hits nothing sends nothing.
void PianoRoll::onCueActivate(std::string_view lane, double downbeat, bool inTopHalf)
{
    if (!m_inputs.mixStore)
        return;
    if (!connected()) {
        m_notices.disconnected();
        return;
    }
    if (const auto hit = resolveCueTap(shownSegments(), lane, inTopHalf, downbeat))
        sendCueAsk(m_inputs.link, m_notices, *hit, hit->next());
}

// Layers are searched in this order, which is not the paint order, and the first hit wins when a
// key occurs in more than one.
const RollNode *PianoRoll::find(const QString &key, QRectF *rect) const
{
    for (const RollNode *layer : {&m_column, &m_sticky, &m_rowNames, &m_lyrics, &m_nowLine, &m_endColumn, &m_status}) {
        if (const RollNode *node = findIn(*layer, key, rect))
            return node;
    }
    return nullptr;
}

std::vector<const RollNode *> PianoRoll::columnNodes(const QString &prefix) const
{
    std::vector<const RollNode *> out;
    m_column.collect(prefix, out);
    return out;
}

QString PianoRoll::statusLabel() const
{
    QString sel = QStringLiteral("none");
    if (m_inputs.selection && m_inputs.selection->selected()) {
        // Keeps what follows the first dot, so "Kind.block" gives "block". Without a dot indexOf
        // answers -1 and the whole text stays.
        sel = rollObjectKindText(m_inputs.selection->selected()->kind);
        sel = sel.mid(sel.indexOf(QLatin1Char('.')) + 1);
    }
    return QStringLiteral("roll zoom=") + QString::number(viewportStore().view().zoom, 'f', 2)
           + QStringLiteral(" mode=follow motion=idle sel=") + sel;
}

// The nodes of the moving lanes are given only while the mix is not playing. The status node comes
// last in both cases.
std::vector<RollA11yNode> PianoRoll::accessibilityNodes() const
{
    std::vector<RollA11yNode> out;
    const bool playing = m_inputs.mixStore && m_inputs.mixStore->playback().isPlaying;
    if (!playing) {
        // Iterates over copies: shifting m_a11y itself would add the offset again at each read.
        for (RollA11yNode node : m_a11y) {
            if (node.inColumn) {
                node.rect.translate(m_offset, 0);
                node.inColumn = false;
            }
            out.push_back(std::move(node));
        }
    }
    // While playing, five fixed rows stand for the moving lanes, each over its row's slot.
    double top = 0;
    const auto &rows = playingRows();
    // Each slot takes its row's height plus the gap, and top carries the sum to the next. The loop
    // stops at the shorter of the two lists, and the list is empty while the mix is not playing.
    for (std::size_t i = 0; i < rows.size() && i < kRollRows.size(); ++i) {
        const double height = rollRowHeight(kRollRows[i], m_laneHeight) + kRowGap;
        RollA11yNode node;
        node.key = QStringLiteral("playing_row_") + QString::number(i);
        node.label = rows[i].label;
        node.value = rows[i].song.value_or(QString());
        node.hint = rows[i].hint.value_or(QString());
        node.selected = rows[i].audible;
        node.checked = rows[i].sounds;
        node.rect = QRectF(0, top, m_width, height);
        node.activate = rows[i].activation;
        out.push_back(std::move(node));
        top += height;
    }
    RollA11yNode status;
    status.key = m_status.key;
    status.label = statusLabel();
    status.rect = m_status.rect;
    out.push_back(std::move(status));
    return out;
}

// Paints from bottom to top, so the order of the calls decides what covers what: the lyrics must
// follow the pinned art, and the now line must follow the invitation.
void PianoRoll::paintRoll(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    painter.setClipRect(QRectF(0, 0, m_width, m_height));
    painter.fillRect(QRectF(0, 0, m_width, m_height), QColor::fromRgba(0xFF121212));
    const QRectF visible(0, 0, m_width, m_height);
    // The lane column: only the part under the viewport.
    painter.save();
    painter.translate(m_column.rect.topLeft());
    // The visible area in column coordinates: with the column at -350, it starts at x = 350. The
    // later layers are already in roll coordinates and are painted after the restore.
    const QRectF inColumn = visible.translated(-m_column.rect.topLeft());
    for (const auto &row : m_column.children) {
        m_painter.paint(painter, row, inColumn);
    }
    painter.restore();
    m_painter.paint(painter, m_sticky);
    m_painter.paint(painter, m_rowNames);
    m_painter.paint(painter, m_lyrics);
    // The callback gets its own save and restore, so a pen, clip or transform it sets does not
    // reach the now line.
    if (m_cueInvitationPainter) {
        painter.save();
        m_cueInvitationPainter(painter);
        painter.restore();
    }
    m_painter.paint(painter, m_nowLine);
    m_painter.paint(painter, m_endColumn);
    painter.restore();
}

void PianoRoll::setCueInvitationPainter(std::function<void(QPainter &painter)> paint)
{
    m_cueInvitationPainter = std::move(paint);
    update();
}

// Catches errors here because exceptions must not travel through Qt's event dispatch. A failed
// paint is logged but not counted in m_failedBuilds.
void PianoRoll::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    try {
        paintRoll(painter);
    } catch (const std::exception &error) {
        AppLog::e(QStringLiteral("pianoRoll"), QStringLiteral("paint failed"), QString::fromUtf8(error.what()));
    }
}
