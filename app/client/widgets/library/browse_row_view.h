#pragma once

#include "models/library/browse_texts.h"

#include <QImage>
#include <QListView>
#include <QRect>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

class BrowseListModel;
class QPainter;

/// What pressing a row action and moving the pointer drags: nothing, the row's song, or the row to
/// another place in its list.
enum class BrowseRowDrag { None, Clip, Reorder };

/// An icon the row paints as shapes (fonts may lack the sign): an eye, or an eye crossed out.
enum class BrowseRowIcon { Glyph, Eye, CrossedEye };

/// One action at the end of a library row (an icon button the list paints and hit-tests).
struct BrowseRowAction
{
    QString key;
    QString glyph;
    QString tooltip;
    bool enabled = true;
    bool busy = false;
    std::function<void()> run;
    BrowseRowDrag drag = BrowseRowDrag::None;
    /// Drawn instead of `glyph` unless it is `Glyph`.
    BrowseRowIcon icon = BrowseRowIcon::Glyph;
};

/// What a row shows beyond its record: the surface's selection and the row's actions.
struct BrowseRowState
{
    bool highlighted = false;
    bool selecting = false;
    bool checked = false;
    /// Drawn faded (a new first page is on its way).
    bool dimmed = false;
    std::vector<BrowseRowAction> trailing;
    /// The row's album art; null: the placeholder.
    QImage art;
    /// Its song is being dragged away.
    bool lifted = false;
    /// Swiped towards the start by this many pixels (negative), under the key of the swipe.
    double swipeOffset = 0;
    QString swipeKey;
    /// A drop here would insert above (-1) or below (+1) the row; the line's key.
    int insertLine = 0;
    QString insertLineKey;
};

/// One hit-testable part of a painted row, by its control key.
struct BrowseRowPart
{
    QString key;
    QRect rect;
    QString tooltip;
    bool enabled = true;
    bool checked = false;
};

/// The compact library row: leading dot or checkbox, art, title with badges, artists and details,
/// trailing actions. Layout and painting share one part map.
namespace ClipRowTile {
inline constexpr int kSidePadding = 16;
inline constexpr int kArtSize = 34;
[[nodiscard]] int rowHeight(double textScale);
/// The insert line along the row's top (`side` < 0) or bottom edge.
[[nodiscard]] QRect insertLineRect(const QRect &rowRect, int side);
/// The parts of a row drawn in `rowRect`, the whole row first.
[[nodiscard]] std::vector<BrowseRowPart> layout(const BrowseRowRecord &record, const BrowseRowState &state,
                                                const QRect &rowRect, double textScale);
void paint(QPainter &painter, const BrowseRowRecord &record, const BrowseRowState &state, const QRect &rowRect,
           double textScale);
} // namespace ClipRowTile

/// The song list of the browse surface: one painted row per model row, taps and tooltips through the
/// row's part map.
class BrowseListView : public QListView
{
    Q_OBJECT
public:
    using StateOf = std::function<BrowseRowState(int row)>;

    BrowseListView(BrowseListModel *model, QWidget *parent = nullptr);

    [[nodiscard]] BrowseListModel *browseModel() const { return m_model; }
    void setStateOf(StateOf stateOf);
    /// Adds what the row's gestures show (lifted, swiped, insert line) to its state.
    void setDecoration(std::function<void(int row, BrowseRowState &state)> decorate);
    void setTextScale(double textScale);
    [[nodiscard]] double textScale() const { return m_textScale; }
    [[nodiscard]] BrowseRowState stateOf(int row) const;

    /// The parts of a row in viewport coordinates.
    [[nodiscard]] std::vector<BrowseRowPart> partsOfRow(int row) const;
    /// Scrolls the clip's row into view and answers the part's rectangle in viewport coordinates.
    [[nodiscard]] std::optional<BrowseRowPart> revealPart(const QString &clipId, const QString &key);

signals:
    void rowTapped(int row);
    void checkToggled(int row);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    [[nodiscard]] std::optional<std::pair<int, BrowseRowPart>> partAt(const QPoint &point) const;

    BrowseListModel *m_model = nullptr;
    StateOf m_stateOf;
    std::function<void(int, BrowseRowState &)> m_decorate;
    double m_textScale = 1.0;
};
