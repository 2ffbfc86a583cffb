#pragma once

#include "widgets/roll/lane.h"
#include "widgets/roll/roll_overlays.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>
#include <memory>
#include <set>

class ExpertModePreference;
class MixStatusStore;
class PlayheadController;
class RollPickerOpen;
class RollSelection;
class RollViewportStore;

/// What the mix page hands the roll; every store may be null.
struct PianoRollInputs
{
    MixStore *mixStore = nullptr;
    PlayheadController *playhead = nullptr;
    std::function<void(const QString &lane)> onLaneTap;
    bool readOnly = false;
    bool showEndColumn = false;
    RollViewportStore *viewportStore = nullptr;
    RollSelection *selection = nullptr;
    MixStatusStore *mixStatus = nullptr;
    RollPickerOpen *pickerOpen = nullptr;
    const RollPictureSource *pictures = nullptr;
    const RollProcessingSource *processing = nullptr;
    const ExpertModePreference *expertMode = nullptr;
    /// Shows a short notice (the disconnected notice); unset: skipped.
    std::function<void(const QString &text, int ms)> showNotice;
};

/// The live mix view: lanes, pinned art, row names and the lyrics over the art, drawn against the
/// moving playhead. Everything is rebuilt when MixStore notifies; between notifications only the
/// column shift and the layers that follow the playhead change.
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
    /// Paints the visible part into a painter (the widget's own paint and offscreen renders).
    void paintRoll(QPainter &painter);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPass();
    void buildPass();
    void build();
    void rebuildPinned(double playhead);
    void collectChips();
    void onCueActivate(std::string_view lane, double downbeat, bool inTopHalf);
    [[nodiscard]] double shownPlayhead() const;
    [[nodiscard]] RollBuildContext context() const;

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
};
