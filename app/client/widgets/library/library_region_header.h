#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class LibraryFilterStore;
class OpenPlaylistController;
class PlaylistStore;
class QLabel;
class QPushButton;
class QueryLibraryStore;
struct PlaylistEdit;

/// What sits above the library list: its own note with no playlist open, or the line that says
/// where songs are added while one is open ("Clear" for the lens, "Add the first 25").
class LibraryRegionHeader : public QWidget
{
    Q_OBJECT
public:
    struct Stores
    {
        LibraryFilterStore *filter = nullptr;
        PlaylistStore *playlists = nullptr;
        QPointer<OpenPlaylistController> openController;
        QPointer<QueryLibraryStore> openStore;
        /// The region whose height decides the note.
        QWidget *region = nullptr;
        std::function<void(QWidget *context, const PlaylistEdit &edit)> showPlaylistEdit;
    };

    LibraryRegionHeader(Stores stores, QWidget *parent = nullptr);

    void addFirstRows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    Stores m_stores;
    QLabel *m_viewNote = nullptr;
    QWidget *m_addBar = nullptr;
    QLabel *m_addNote = nullptr;
    QPushButton *m_clearLens = nullptr;
    QPushButton *m_addTop = nullptr;
    bool m_adding = false;
};
