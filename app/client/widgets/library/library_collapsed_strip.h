#pragma once

#include "widgets/library/drag_to_add.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class OpenPlaylistController;
class QPushButton;

/// The library side shrunk to one line while the open playlist has the room: a tap gives the room
/// back, a song dropped on it is added to the open playlist when that can be edited.
class LibraryCollapsedStrip : public QWidget
{
    Q_OBJECT
public:
    LibraryCollapsedStrip(OpenPlaylistController &controller, std::function<void()> onExpand,
                          std::function<void(const QString &gesture)> recordGesture, QWidget *parent = nullptr);

    [[nodiscard]] PlaylistDropTarget *dropTarget() const { return m_dropTarget; }
    QCoro::Task<> dropOnOpenPlaylist(ClipDragData dragged);

private:
    void refresh();

    QPointer<OpenPlaylistController> m_controller;
    std::function<void()> m_onExpand;
    PlaylistDropTarget *m_dropTarget = nullptr;
    QPushButton *m_tap = nullptr;
};
