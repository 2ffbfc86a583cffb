#pragma once

#include "state/mix/song_panel_facts.h"

#include <QPointer>
#include <QWidget>

class AlbumArtService;
class QLabel;
class RollPictureSource;

/// Where the header's art comes from: the album art service, else the live view's pictures; with
/// neither the placeholder stays.
struct SongPanelArtSource
{
    AlbumArtService *albumArt = nullptr;
    const RollPictureSource *pictures = nullptr;
};

/// The head of every panel about one song: art, role line, title, artists or speaker, a speech
/// recording's origin and the short facts, then an optional trailing control.
class SongPanelHeader : public QWidget
{
    Q_OBJECT
public:
    SongPanelHeader(SongPanelHeaderData data, SongPanelArtSource art, QWidget *trailing = nullptr,
                    QWidget *parent = nullptr);

    [[nodiscard]] const SongPanelHeaderData &data() const { return m_data; }
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    /// The one accessible label of the text column.
    [[nodiscard]] QString spokenLabel() const;

private:
    SongPanelHeaderData m_data;
    QLabel *m_title = nullptr;
};
