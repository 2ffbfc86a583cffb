#pragma once

#include "models/mix/saved_mix.h"
#include "roll/end_column_picks.h"
#include "roll/playing_rows.h"
#include "roll/roll_hits.h"
#include "state/roll_page/alternatives_picker.h"
#include "state/roll_page/roll_selection.h"
#include "widgets/roll/lane.h"
#include "widgets/roll/roll_notices.h"
#include "widgets/roll/roll_overlays.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>

class Clock;
class ExpertModePreference;
class MixStatusStore;
class OverlayLayer;
class PlayheadController;
class QTouchEvent;
class RollPickerOpen;
class RollViewportStore;
class Timer;
class WebSocketService;
enum class VocalEditKind;

/// What a song panel header is made from; the mix screens word it.
struct SongPanelHeaderRequest
{
    std::string clipId;
    int compsegIndex = 0;
    QString partTitle;
    std::optional<double> bpm;
};

/// What the opener re-pick sheet is opened with.
struct OpenerReselectRequest
{
    std::vector<SecondaryMainView> offers;
    QString currentLabel;
    std::function<QString(const SecondaryMainView &)> labelFor;
    /// The one main playlist to browse, or none for the whole catalog.
    std::optional<QString> scopePlaylist;
    SongPanelHeaderRequest header;
};

/// Where the roll reaches screens and flows that other parts of the app own. Every hook may stay
/// empty: an empty hook is skipped (and a sheet that cannot open answers nothing).
struct PianoRollHooks
{
    /// The alternatives panel: called with the picker's state whenever it changes; no target means
    /// closed. The panel acts through PianoRoll::closePicker, refreshPicker and pickAlternative (and
    /// each item's reject or restore).
    std::function<void(const RollPickerState &)> showAlternativesPanel;
    /// The 8 s undo bar after a confirmed vocal edit.
    std::function<void(VocalEditKind)> showVocalEditUndoBar;
    std::function<QCoro::Task<std::optional<OpenerSeed>>(OpenerReselectRequest)> showOpenerReselectSheet;
    /// The pool as the rebuild restates it: the names, or an empty list when unknown.
    std::function<QStringList(const std::optional<QStringList> &names, const QString &collection)> poolRestatementFor;
    /// Sends the rebuild and shows its own outcome; true when it was accepted.
    std::function<QCoro::Task<bool>(QStringList mainPool, OpenerSeed seed, QStringList vocalsPool)>
        sendRebuildMixWithSeed;
    std::function<void(const SelectedRollObject &selected, bool editable)> showSongPanelSheet;
    /// The first-mashup invitation's nudge towards a block worth cueing.
    std::function<void()> pointFromNowhere;
    /// Tells the tutorial a gesture was made ("lane_switch", "vocal_edit", "switch_main", …).
    std::function<void(const QString &gesture)> recordTutorialGesture;
};

/// One tutorial anchor of the roll: whether its tip may show now and where it points.
struct RollTutorialAnchor
{
    QString id;
    bool mayShow = false;
    QRectF rect;
};

/// What the mix page hands the roll; every store may be null.
struct PianoRollInputs
{
    MixStore *mixStore = nullptr;
    PlayheadController *playhead = nullptr;
    std::function<void(const QString &lane)> onLaneTap;
    /// A guest's roll: no lane or cue taps, swipes, switches, pickers or end-column actions.
    bool readOnly = false;
    /// The end column at the right edge, one lane wide (the expert-mode preference).
    bool showEndColumn = false;
    RollViewportStore *viewportStore = nullptr;
    RollSelection *selection = nullptr;
    MixStatusStore *mixStatus = nullptr;
    RollPickerOpen *pickerOpen = nullptr;
    const RollPictureSource *pictures = nullptr;
    const RollProcessingSource *processing = nullptr;
    const ExpertModePreference *expertMode = nullptr;
    /// Hears the text of every notice the roll shows; unset: skipped.
    std::function<void(const QString &text, int ms)> showNotice;
    /// The link the roll's gestures send through; null: nothing is sent (the disconnected notice).
    WebSocketService *link = nullptr;
    /// Pointer times and the long-press timer; null: the process clock.
    Clock *clock = nullptr;
    /// The window's overlay, where the roll's message bars show; null: none show.
    OverlayLayer *overlay = nullptr;
    PianoRollHooks hooks;
};

/// The live mix view: lanes, pinned art, row names, the lyrics over the art and the end column, drawn
/// against the moving playhead, under one gesture surface that turns taps, swipes and long presses
/// into requests through the link. A MixStore notification rebuilds what it changed (a lane whose
/// inputs moved, the cue look after a cue ask or answer, everything after a new mix content); between
/// notifications only the column shift and the layers that follow the playhead change.
class PianoRoll : public QWidget
{
    Q_OBJECT
public:
    explicit PianoRoll(PianoRollInputs inputs, QWidget *parent = nullptr);
    ~PianoRoll() override;

    /// The page's viewport store, or the roll's own.
    [[nodiscard]] RollViewportStore &viewportStore() const;
    [[nodiscard]] bool ownsViewportStore() const
    {
        return m_ownViewport != nullptr && m_inputs.viewportStore == nullptr;
    }
    [[nodiscard]] double columnOriginDownbeat() const { return m_origin; }
    [[nodiscard]] double columnWidth() const { return m_columnWidth; }
    [[nodiscard]] double nowLineX() const { return m_nowLineX; }
    [[nodiscard]] double tileRoomWidth() const { return m_tileRoomWidth; }
    [[nodiscard]] double laneColumnOffsetPx() const { return m_offset; }
    [[nodiscard]] double visibleStartDownbeat() const { return m_visibleStart; }
    [[nodiscard]] double visibleEndDownbeat() const { return m_visibleEnd; }
    [[nodiscard]] bool lanePicking() const { return m_lanePicking; }
    [[nodiscard]] const std::set<RollRow> &audibleRows() const { return m_audible; }
    [[nodiscard]] const std::optional<CueLook> &cueLook() const { return m_cueLook; }

    /// The layers as drawn, bottom to top, in roll coordinates (the lane column shifted).
    [[nodiscard]] const RollNode &laneColumn() const { return m_column; }
    [[nodiscard]] const RollNode &stickyArtLayer() const { return m_sticky; }
    [[nodiscard]] const RollNode &rowNameLayer() const { return m_rowNames; }
    [[nodiscard]] const RollNode &lyricsOverArtLayer() const { return m_lyrics; }
    [[nodiscard]] const RollNode &nowLine() const { return m_nowLine; }
    /// The node with the key in any layer, and its rectangle in roll coordinates.
    [[nodiscard]] const RollNode *find(const QString &key, QRectF *rect = nullptr) const;
    /// Every node whose key starts with the prefix (lane column only).
    [[nodiscard]] std::vector<const RollNode *> columnNodes(const QString &prefix) const;
    [[nodiscard]] StickyArtPlan stickyPlan(RollRow row) const;

    /// The accessibility nodes in roll coordinates, in tree order.
    [[nodiscard]] std::vector<RollA11yNode> accessibilityNodes() const;
    [[nodiscard]] QString statusLabel() const;
    /// How many times a build failed and the last frame was kept.
    [[nodiscard]] int failedBuilds() const { return m_failedBuilds; }

    /// The pass each frame runs: the column shift and the layers that follow the playhead.
    void onPlayhead(double downbeat);
    /// The picture or processing source changed what it answers: build again and repaint.
    void sourcesChanged();
    /// The page's modes, which follow the connection class and the expert-mode preference: a
    /// change lays the roll out and builds it again.
    void setModes(bool readOnly, bool showEndColumn);
    [[nodiscard]] bool readOnly() const { return m_inputs.readOnly; }
    [[nodiscard]] bool showsEndColumn() const { return m_inputs.showEndColumn; }
    /// Paints the visible part into a painter (the widget's own paint and offscreen renders).
    void paintRoll(QPainter &painter);
    /// Layer 6, the cue invitation's glow: painted in the roll's own pass, below the now line. Empty:
    /// nothing is painted there.
    void setCueInvitationPainter(std::function<void(QPainter &painter)> paint);

    // ---- gestures ----
    [[nodiscard]] const RollPointers &pointers() const { return m_pointers; }
    [[nodiscard]] const RollPickerState &pickerState() const { return m_picker; }
    /// How many light haptic taps the gestures asked for.
    [[nodiscard]] int hapticTaps() const { return m_hapticTaps; }
    [[nodiscard]] std::vector<RollTutorialAnchor> tutorialAnchors() const;
    /// The alternatives panel's actions.
    void closePicker();
    void refreshPicker();
    void pickAlternative(const AlternativeItem &item);
    /// The section tile's and the alternatives' actions of the end column (also reached by pointer).
    void advanceSection(const OffscreenSectionTarget &target);
    void openSectionPicker(const OffscreenSectionTarget &target);
    /// Shows why not (disconnected, or not the section's first vocal) and answers false.
    bool maySwitchSection(const OffscreenSectionTarget &target);
    void switchFromEndColumn(int compsegIndex, int secondaryIndex);

    // ---- end column ----
    [[nodiscard]] const RollNode &endColumn() const { return m_endColumn; }
    [[nodiscard]] const std::optional<OffscreenSectionTarget> &endSectionTarget() const { return m_endSection; }
    [[nodiscard]] MixSegmentPtr endMainSegment() const { return m_endMain; }

    /// The five rows that stand for the lanes while the mix plays (empty otherwise).
    /// Made when read (the accessibility tree reads them): asked again only after a notification
    /// changed what they are made from, or when the playhead crossed a boundary since the last ask.
    [[nodiscard]] const std::vector<PlayingRollRow> &playingRows() const;
    [[nodiscard]] int playingRowAsks() const { return m_playingRows.asks(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct DownSample
    {
        double playhead = 0;
        QPointF position;
    };
    struct SwipeSession
    {
        std::string lane;
        VocalLinePtr run;
        double playhead = 0;
        VocalLinePtr line;
        std::optional<std::string> segrefId;
        bool hintOnly = false;
        double delta = 0;
    };
    enum class DragAxis { None, Horizontal, Vertical };
    struct EndSecondaryRow
    {
        QRectF rect;
        int compsegIndex = 0;
        int originalIndex = 0;
    };

    // raw pointers and the one gesture surface
    void pointerDown(int id, QPointF position, Qt::MouseButton button);
    void pointerMove(int id, QPointF position);
    void pointerUp(int id, QPointF position, bool cancelled);
    void onLongPressTimer();
    [[nodiscard]] double releaseVelocity(DragAxis axis) const;
    [[nodiscard]] std::int64_t nowMicros() const;
    void haptic();
    [[nodiscard]] bool connected() const;
    [[nodiscard]] const MixSegmentList &shownSegments() const;

    // taps, selection and the end column's pointer
    void onTapUp(QPointF p);
    bool endColumnTap(QPointF p);
    bool endColumnLongPress(QPointF p);
    void onCueTap(QPointF p, RollRow row);
    void onLaneActivate(const QString &lane);
    void pointFromNowhere();
    void selectAt(QPointF p);
    [[nodiscard]] QString clipLabel(const std::string &clipId) const;

    // swipes
    [[nodiscard]] bool swipeEditsOn() const;
    void onSwipeStart(bool horizontal, QPointF p);
    void onSwipeEnd(bool horizontal, double velocity);
    void onAcceptedSwipe(SwipeSession swipe, VocalEditKind kind);
    void onAdvanceSwipe(SwipeSession swipe);
    void showSwipesOffSnack();
    QCoro::Task<> extendSwipe(std::string lane, VocalLinePtr run, bool backward);
    QCoro::Task<> dismissSwipe(std::string lane, VocalLinePtr run, VocalLinePtr line);
    QCoro::Task<> advanceVocal(std::string lane, std::string key, std::optional<int> compsegIndex,
                               std::optional<std::string> segrefId);
    void handleVocalEditResponse(const std::string &lane, const std::string &key, const json::object &reply,
                                 VocalEditKind kind);
    void handleAdvanceResponse(const json::object &reply, const std::function<void()> &undoPending);

    // the alternatives picker and the switches
    void setPicker(std::function<void(RollPickerState &)> change);
    void openVocalPicker(const std::string &clipId, int compsegIndex, const QString &lane,
                         std::optional<std::string> segrefId);
    QCoro::Task<> loadPickerAlternatives();
    QCoro::Task<> swapToAlternative(AlternativesTarget target, AlternativeItem item);
    QCoro::Task<> rejectOrRestore(bool reject, int compsegIndex, QString clipId, int segmentIndex);
    void onAlternateRowTap(double x, double playhead, double y);
    QCoro::Task<> switchMain(int compsegIndex, int secondaryIndex, std::string newClipId);
    void showSwitchUndoSnack(int compsegIndex, std::optional<std::string> previousClip, const std::string &newClip);
    [[nodiscard]] MixSegmentPtr segmentForCompseg(int compsegIndex) const;

    // long press
    void onLongPress(QPointF p);
    QCoro::Task<> openOpenerReselect();

    // the end column and the playing rows
    void buildEndColumn(double playhead);
    [[nodiscard]] std::vector<PlayingRollRow> buildPlayingRows(double playhead);
    [[nodiscard]] std::optional<CueTapHit> cueRowHitAt(std::string_view lane, double playhead) const;
    void onCueRowActivate(const std::string &lane);
    void resetPlayingRows();
    void refreshPlayingRows();

    void layoutPass();
    void buildPass();
    void build();
    void rebuildPinned(double playhead);
    void collectChips();
    void onCueActivate(std::string_view lane, double downbeat, bool inTopHalf);
    [[nodiscard]] double shownPlayhead() const;
    [[nodiscard]] RollBuildContext context() const;

    /// What a lane's build read; the lane is built again only when this differs. The sections enter
    /// as the row's parts near the visible window (the same sections, lines and runs are the same
    /// objects, as a newer view keeps what did not change) and the directory stamps of their songs;
    /// the cue look as its presence and the pending asks on this lane.
    struct LaneReading
    {
        LaneShownParts parts;
        std::vector<std::uint64_t> clipStamps;
        std::optional<double> switchOverlayAt;
        bool look = false;
        bool canAct = false;
        std::set<std::string> pending;
        bool audible = true;
        bool lanePicking = false;
        bool activates = false;
        double origin = 0;
        double laneHeight = 0;
        double pixelsPerDownbeat = 0;
        std::optional<int> switchPending;
        std::map<std::string, VocalEditKind> edits;
        bool showWords = true;
        bool hasPlayhead = false;
        ArtColumn artColumn;
        bool operator==(const LaneReading &) const = default;
    };
    /// The same for the alternate mains row: its inputs without the list, the sections it shows
    /// with their played flags in place of the window and playhead, and the directory stamps of the
    /// songs they offer.
    struct AltReading
    {
        SecondaryMainLaneInputs inputs;
        std::vector<SecondaryMainShown> shown;
        std::vector<MixSegmentPtr> sections;
        std::vector<std::uint64_t> clipStamps;
        bool operator==(const AltReading &) const = default;
    };
    /// What the lyrics over the art were made from: each vocal lane's build and the rects chosen.
    struct LyricsReading
    {
        std::vector<std::uint64_t> laneBuilds;
        std::vector<std::vector<std::size_t>> shown;
        std::set<RollRow> audible;
        double laneHeight = 0;
        double width = 0;
        bool operator==(const LyricsReading &) const = default;
    };
    /// What the playing rows and their boundaries were made from.
    struct RowsReading
    {
        MixSegments base;
        std::vector<std::shared_ptr<const VocalRectBlocks>> blocks; ///< main, section, line
        std::uint64_t contentSeq = 0;
        bool lanePicking = false;
        std::set<RollRow> audible;
        bool cueMode = false;
        bool cueModeKnown = false;
        bool readOnly = false;
        double lookAhead = 0;
        double zoom = 0;
        double nowLineX = 0;
        double visibleWidth = 0;
        bool operator==(const RowsReading &) const = default;
    };
    /// What the cue look was made from.
    struct LookSource
    {
        MixSegments shown;
        std::set<std::string> pending;
        bool acting = false;
    };
    /// The four lane rows above the alternate mains row.
    static constexpr std::size_t kLaneRows = 4;
    /// The next build makes every lane and the alternate mains row again.
    void forgetReadings();

    PianoRollInputs m_inputs;
    RollViewportStore *m_ownViewport = nullptr;
    QPointer<QObject> m_playheadValue;

    double m_width = 0;
    double m_height = 0;
    double m_laneHeight = 0;
    double m_nowLineX = 0;
    double m_tileRoomWidth = std::numeric_limits<double>::infinity();
    double m_origin = 0;
    double m_columnWidth = 10000;
    double m_offset = 0;
    double m_visibleStart = 0;
    double m_visibleEnd = 0;
    bool m_lanePicking = false;
    std::set<RollRow> m_audible;
    std::optional<CueLook> m_cueLook;
    LookSource m_lookFrom;
    std::vector<LaneReading> m_laneReadings;
    std::optional<AltReading> m_altReading;
    std::vector<std::uint64_t> m_laneBuilds; ///< per lane row, a number that rises with every build of it
    std::uint64_t m_builds = 0;
    std::optional<LyricsReading> m_lyricsReading;
    std::optional<RowsReading> m_rowsReading;
    bool m_rowsStale = true; ///< a build ran since the playing rows were last brought up to date
    MixSegments m_shown;

    RollNode m_column;
    std::vector<LaneBuild> m_lanes;
    RollNode m_sticky;
    StickyArtLayer m_stickyLayer;
    RollNode m_rowNames;
    RollNode m_lyrics;
    RollNode m_nowLine;
    RollNode m_status;
    std::vector<RollA11yNode> m_a11y;
    std::vector<RollNode *> m_chips;
    std::vector<double> m_lyricsInsets;
    RollPainter m_painter;
    int m_failedBuilds = 0;

    RollNotices m_notices;
    int m_hapticTaps = 0;
    RollPointers m_pointers;
    std::optional<DownSample> m_downSample;
    int m_primaryId = -2; ///< the pointer the one-pointer gesture follows; -2: none, -1: the mouse
    Qt::MouseButton m_primaryButton = Qt::NoButton;
    QPointF m_pressAt;
    DragAxis m_dragAxis = DragAxis::None;
    QPointF m_dragLast;
    std::deque<std::pair<std::int64_t, QPointF>> m_moves;
    std::unique_ptr<Timer> m_longPressTimer;
    bool m_longPressed = false;
    std::optional<SwipeSession> m_swipe;
    bool m_swipeIsPan = false;
    std::optional<std::pair<std::int64_t, QPointF>> m_lastSectionTap;

    RollPickerState m_picker;

    RollNode m_endColumn;
    std::optional<OffscreenSectionTarget> m_endSection;
    MixSegmentPtr m_endMain;
    QRectF m_endSectionCell;
    QRectF m_endSectionButton;
    std::vector<EndSecondaryRow> m_endSecondaryRows;

    PlayingRollRows m_playingRows;
    /// The playing rows' boundaries in parts, each made again only from another source: the
    /// sections' (from the store's own list) and each vocal lane's (from its blocks and the look-ahead).
    struct BoundaryPart
    {
        MixSegments base;
        std::shared_ptr<const VocalRectBlocks> blocks;
        double lookAhead = 0;
        std::vector<double> downbeats;
    };
    BoundaryPart m_sectionBoundaries;
    BoundaryPart m_sectionLaneBoundaries;
    BoundaryPart m_lineLaneBoundaries;
    std::vector<double> m_boundaries;
    std::function<void(QPainter &)> m_cueInvitationPainter;
};
