#pragma once

#include "models/home/home_layout_rules.h"
#include "widgets/mix_launcher/mix_launcher.h"

#include <QFrame>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class HomeLayoutFollower;
class QScrollArea;
class QVBoxLayout;

/// Makes the "Mix" button of a tile; null: the tile shows none.
using HomeMixButtonFactory = std::function<QWidget *(MixButtonConfig config, QWidget *parent)>;

/// What the "Start a mix" shelf shows.
struct HomeShelfInputs
{
    struct Playlist
    {
        QString name;
        std::optional<std::int64_t> count;
        bool operator==(const Playlist &) const = default;
    };
    /// Present when "All my music" is offered, with its optional song count.
    std::optional<std::optional<std::int64_t>> allMusic;
    std::vector<Playlist> playlists;
    std::vector<HomePackEntry> packs;
    bool loading = false;
    std::set<QString> demoPlaylists;
    /// The shown name of a playlist; empty: the name (a demo playlist's followed by " · ").
    std::function<QString(const QString &name)> displayName;
    std::function<void()> onOpenLibrary;
    std::function<void(const QString &name)> onOpenPlaylist;
};

/// One tile of the shelf: a cover, the title, the song count and a "Mix" button.
struct ShelfTileSpec
{
    QString tileKey;
    QString openKey;
    QString mixKey;
    QString title;
    std::optional<std::int64_t> count;
    std::optional<QString> coverName;
    QString initial;
    QStringList mainPlaylists;
    std::optional<QStringList> vocalPlaylists;
    QString mixLabel;
    std::optional<QString> mixTooltip;
    std::function<void()> onOpen;
    bool operator==(const ShelfTileSpec &other) const;
};
/// The tiles of the shelf's inputs, in order: all music, playlists, packs.
[[nodiscard]] std::vector<ShelfTileSpec> shelfTiles(const HomeShelfInputs &inputs);

/// The cover of a tile: a gradient of the playlist's colours with its letter at the bottom left.
class ShelfCover : public QWidget
{
    Q_OBJECT
public:
    ShelfCover(const std::optional<QString> &coverName, QString initial, QSize size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_from;
    QColor m_to;
    QString m_initial;
};

/// "Start a mix": one row that scrolls sideways below two Home columns, a grid from two on.
class HomePlaylistShelf : public QFrame
{
    Q_OBJECT
public:
    HomePlaylistShelf(HomeMixButtonFactory mixButton, QWidget *parent = nullptr);
    /// Builds the tiles anew only when what they show changed.
    void setInputs(HomeShelfInputs inputs);
    [[nodiscard]] int columns() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void layTiles();
    [[nodiscard]] QWidget *tile(const ShelfTileSpec &spec, double width, double coverHeight, QWidget *parent);

    HomeMixButtonFactory m_mixButton;
    HomeShelfInputs m_inputs;
    std::vector<ShelfTileSpec> m_tiles;
    bool m_built = false;
    HomeLayoutFollower *m_follower = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_content = nullptr;
    QPointer<QScrollArea> m_row;
    QPointer<QWidget> m_grid;
    double m_laidWidth = -1;
    int m_laidColumns = 0;
};
