#pragma once

#include "models/library/clip_item.h"
#include "widgets/library/drag_to_add.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QMimeData;
class QScrollArea;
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

/// A titled, bordered list of songs: flat below 100 songs, in collapsible lettered sections from
/// 100 on (all closed at first; closed sections make no rows).
class ClipListPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ClipListPanel(ClipListPanelConfig config, QWidget *parent = nullptr);

    void setItems(std::vector<ClipItem> items);
    [[nodiscard]] const std::vector<ClipItem> &items() const { return m_items; }
    [[nodiscard]] bool highlighted() const { return m_highlighted; }
    [[nodiscard]] const std::set<QString> &expandedSections() const { return m_expanded; }
    void setSectionExpanded(const QString &letter, bool expanded);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void rebuildBody();
    QWidget *makeTile(const ClipItem &item, bool first, QWidget *parent);
    void setHighlighted(bool on);
    [[nodiscard]] std::optional<QString> acceptedClip(const QMimeData *mime) const;

    ClipListPanelConfig m_config;
    std::vector<ClipItem> m_items;
    std::set<QString> m_expanded;
    bool m_highlighted = false;
    QLabel *m_header;
    QScrollArea *m_scroll;
};
