#pragma once

#include "kit/vector_splice.h"
#include "models/library/clip_item.h"
#include "state/requests/request_page_model.h"
#include "widgets/library/drag_to_add.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFrame>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QMimeData;
class QVBoxLayout;

class ClipDragSource;

/// One song row: title and first artist, and for a requested song the unnamed note, the request
/// badge and the played marker. A tap anywhere runs `onTap`; with `dragEnabled` the whole tile is
/// the song's drag source.
class ClipTile : public QWidget
{
    Q_OBJECT
public:
    ClipTile(ClipItem item, QColor accent, std::function<void()> onTap, bool dragEnabled, bool guest,
             QWidget *parent = nullptr);
    [[nodiscard]] const ClipItem &item() const { return m_item; }
    /// Null without `dragEnabled`.
    [[nodiscard]] ClipDragSource *dragSource() const { return m_dragSource; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ClipItem m_item;
    std::function<void()> m_onTap;
    ClipDragSource *m_dragSource = nullptr;
    bool m_pressed = false;
};

/// What a host gives a song list panel.
struct ClipListPanelConfig
{
    QString title;
    QColor accent;
    std::function<void(const QString &clipId)> onTap; ///< empty: rows do nothing on a tap
    /// Shown instead of "No songs" when the list is empty; made on demand.
    std::function<QWidget *(QWidget *parent)> emptyPlaceholder;
    /// Given a clip id (none for a section header), whether this is the first row shown, and the
    /// row, returns what to show in its place.
    std::function<QWidget *(const std::optional<QString> &clipId, bool first, QWidget *row)> wrapRow;
    bool dragEnabled = false;
    /// When set, the panel is a drop target for dragged songs it says yes to.
    std::function<bool(const QString &clipId)> onWillAccept;
    std::function<void(const QString &clipId)> onAccept;
    QString dropKey;
    /// Whether the connection is a guest's (no fit note on badges); read at each build.
    std::function<bool()> isGuest;
};

class QToolButton;

/// The scrolling surface of a song list: it holds only the rows in view, which its panel places
/// whenever the view scrolls or changes size.
class ClipRowList : public QAbstractScrollArea
{
public:
    ClipRowList(std::function<void()> place, QWidget *parent);

protected:
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    std::function<void()> m_place;
};

/// A titled, bordered list of songs: flat below 100 songs, in collapsible lettered sections from
/// 100 on (all closed at first; closed sections make no rows). Rows are widgets only while they are
/// in view; a new list keeps the rows of the songs that did not change.
class ClipListPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ClipListPanel(ClipListPanelConfig config, QWidget *parent = nullptr);
    ~ClipListPanel() override;

    void setItems(const std::vector<ClipItem> &items);
    [[nodiscard]] const std::vector<ClipItem> &items() const { return m_items; }
    [[nodiscard]] bool highlighted() const { return m_highlighted; }
    [[nodiscard]] const std::set<QString> &expandedSections() const { return m_expanded; }
    void setSectionExpanded(const QString &letter, bool expanded);
    /// The scrolling list of rows (its vertical scroll bar moves through the songs).
    [[nodiscard]] ClipRowList *rowList() const { return m_list; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    /// One line of the list: a section header or a song.
    struct Row
    {
        int index = 0; ///< the song's index in `m_items`, or the section's in `m_sections`
        bool header = false;
        bool first = false;
    };
    /// A row that has a widget now.
    struct BuiltRow
    {
        QWidget *widget = nullptr; ///< what `wrapRow` gave (the row itself without one)
        QWidget *row = nullptr;    ///< the tile or the header
        bool first = false;
        bool guest = false;
    };

    void rebuildRows();
    /// After songs changed in place without moving between sections: the rows stay as they are.
    void refreshRows(const VectorSplice &splice);
    void placeRows();
    void showPlaceholder(bool empty);
    [[nodiscard]] int estimatedHeight(const Row &row) const;
    [[nodiscard]] QWidget *rowWidget(const Row &row, int &height);
    QWidget *makeTile(const ClipItem &item, bool first, bool guest, BuiltRow &built);
    QWidget *makeHeader(int section, bool first, BuiltRow &built);
    void refreshHeader(QToolButton *header, int section) const;
    static void retire(BuiltRow &built);
    void setHighlighted(bool on);
    [[nodiscard]] std::optional<QString> acceptedClip(const QMimeData *mime) const;

    ClipListPanelConfig m_config;
    std::vector<ClipItem> m_items;
    std::vector<ClipSection> m_sections;
    std::set<QString> m_expanded;
    bool m_guest = false;
    bool m_highlighted = false;
    std::vector<Row> m_rows;
    std::vector<int> m_heights; ///< per row, measured once built, else estimated
    std::vector<int> m_tops;    ///< per row, plus the end of the last
    QHash<QString, BuiltRow> m_builtTiles;   ///< by clip id (and place, for a song listed twice)
    QSet<QString> m_placedTiles;             ///< the keys given out while placing
    QHash<QString, BuiltRow> m_builtHeaders; ///< by letter
    QHash<QString, int> m_tileHeights;       ///< measured at the current width, by clip id
    int m_headerHeight = 0;                  ///< measured; 0 until a header was built
    int m_measuredWidth = -1;
    bool m_placing = false;
    QLabel *m_header;
    QWidget *m_placeholder = nullptr;
    ClipRowList *m_list;
};
