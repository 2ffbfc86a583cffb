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

/// The tappable part of a tile, painted in one piece: the cover (a gradient of the playlist's colours
/// with its letter at the bottom left), the title in at most two lines and the song count.
class ShelfTileFace : public QWidget
{
    Q_OBJECT
public:
    explicit ShelfTileFace(QWidget *parent = nullptr);
    void set(const ShelfTileSpec &spec, int width, int coverHeight);
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QString &countLine() const { return m_countLine; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor m_from;
    QColor m_to;
    QString m_initial;
    QString m_title;
    QString m_countLine;
    int m_coverHeight = 0;
    std::function<void()> m_onOpen;
};

/// One tile of the shelf, updated in place when only its texts, count or actions change.
class ShelfTile : public QWidget
{
    Q_OBJECT
public:
    ShelfTile(const HomeMixButtonFactory *mixButton, QWidget *parent = nullptr);
    void setSpec(const ShelfTileSpec &spec, double width, double coverHeight);
    [[nodiscard]] ShelfTileFace *face() const { return m_face; }

private:
    const HomeMixButtonFactory *m_mixButton;
    ShelfTileFace *m_face = nullptr;
    QPointer<QWidget> m_button;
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
    [[nodiscard]] ShelfTile *tile(const ShelfTileSpec &spec, double width, double coverHeight, QWidget *parent);
    /// Gives the laid tiles their new specs in place; false when the tiles are not the same ones.
    bool updateInPlace();

    HomeMixButtonFactory m_mixButton;
    HomeShelfInputs m_inputs;
    std::vector<ShelfTileSpec> m_tiles;
    bool m_built = false;
    HomeLayoutFollower *m_follower = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_content = nullptr;
    QPointer<QScrollArea> m_row;
    QPointer<QWidget> m_grid;
    std::vector<QPointer<ShelfTile>> m_laid;
    double m_laidTileWidth = 0;
    double m_laidCoverHeight = 0;
    double m_laidWidth = -1;
    int m_laidColumns = 0;
};
