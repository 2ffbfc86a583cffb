#pragma once

#include "kit/kept_generations.h"
#include "roll/lane_rect_layout.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

class QPainter;
struct WordChipsState;

// The roll draws from display lists: each layer builds a tree of keyed nodes (rectangle, opacity,
// colours, text) once per rebuild, and paintEvent walks the visible part. Tests read the same
// nodes by key.

enum class RollPaint {
    Box,           ///< fill and border of a rounded rectangle; a group when both are unset
    Text,          ///< one line of text in the rectangle
    Art,           ///< the album art of `clipId`
    Hatch,         ///< the dim hatch
    ChosenRing,    ///< the chosen ring, in `border`
    DashedOutline, ///< the offered outline, in `border`, minus `gaps`
    Wave,          ///< the bar texture of `seed`
    Icon,          ///< the glyph `icon` in `textColor`, as large as the rectangle
    Circle,        ///< a filled circle holding the glyph `icon`
};

struct RollTextStyle
{
    double px = 13;
    int weight = 400;
    QColor color = Qt::white;
    enum class Align { Left, Right, Center } align = Align::Left;
    bool shadow = false; ///< the two black text shadows of the shadow backing
    bool glow = false;   ///< one soft black shadow under a sung word
    bool elide = true;
};

struct RollNode
{
    QString key;
    RollPaint paint = RollPaint::Box;
    QRectF rect; ///< relative to the parent's top-left
    double opacity = 1.0;
    QColor fill;
    QColor border;
    double borderWidth = 0;
    bool borderInFront = false;
    CornerRadii radii{0, 0, 0, 0};
    bool clipChildren = false;                    ///< children are clipped to the rounded rectangle
    std::shared_ptr<const QPainterPath> clipPath; ///< a further clip, in the node's coordinates
    QString text;
    RollTextStyle style;
    std::string clipId;
    std::uint32_t seed = 0;
    QString icon;
    std::vector<std::pair<double, double>> gaps;
    std::shared_ptr<WordChipsState> chips; ///< word chips that follow the playhead
    std::vector<RollNode> children;

    RollNode &add(RollNode child)
    {
        children.push_back(std::move(child));
        return children.back();
    }
    /// The node with the key below this one (this one included), depth first; `origin` receives
    /// the top-left of its parent in this node's parent coordinates.
    [[nodiscard]] const RollNode *find(const QString &key, QPointF *origin = nullptr) const;
    /// Every node whose key starts with the prefix, depth first.
    void collect(const QString &prefix, std::vector<const RollNode *> &out) const;
    /// The rectangle of the node with the key, in this node's parent coordinates.
    [[nodiscard]] std::optional<QRectF> rectOf(const QString &key) const;
};

/// A node of the roll's accessibility tree; `rect` in roll coordinates unless `inColumn`.
struct RollA11yNode
{
    QString key;
    QString label;
    QString hint;
    QString value;
    bool selected = false;
    std::optional<bool> checked; ///< a toggle's state, when the node is one
    bool inColumn = false;
    QRectF rect;
    std::function<void()> activate; ///< offered only when set
};

/// Where pictures come from: the address of a clip's art (empty: the clip has none) and the picture.
class RollPictureSource
{
public:
    virtual ~RollPictureSource() = default;
    [[nodiscard]] virtual QString imageUrl(const std::string &clipId) const = 0;
    /// The picture, or a null image while it is not loaded.
    [[nodiscard]] virtual QImage picture(const std::string &clipId) const = 0;
};

/// Draws the trees; caches scaled pictures and fonts across frames.
class RollPainter
{
public:
    explicit RollPainter(const RollPictureSource *pictures = nullptr)
        : m_pictures(pictures)
    {}
    void setPictures(const RollPictureSource *pictures);
    /// Paints the node and its children; children outside `visible` (in the node's parent
    /// coordinates, an invalid rect for all) are skipped at the first level below the node.
    void paint(QPainter &painter, const RollNode &node, const QRectF &visible = QRectF());

    static void paintHatch(QPainter &painter, const QSizeF &size);
    static void paintChosenRing(QPainter &painter, const QSizeF &size, const QColor &color, const CornerRadii &radii);
    static void paintDashedOutline(QPainter &painter, const QSizeF &size, const QColor &color, const CornerRadii &radii,
                                   const std::vector<std::pair<double, double>> &gaps);
    static void paintWave(QPainter &painter, const QSizeF &size, std::uint32_t seed);
    static void paintGlyph(QPainter &painter, const QRectF &box, const QString &icon, const QColor &color);

private:
    void paintNode(QPainter &painter, const RollNode &node, const QRectF &visible, bool top);
    void paintText(QPainter &painter, const RollNode &node);
    void paintArt(QPainter &painter, const RollNode &node);

    const RollPictureSource *m_pictures = nullptr;
    struct Scaled
    {
        qint64 cacheKey = 0;
        QImage image;
    };
    std::unordered_map<std::string, Scaled> m_scaled;
    std::unordered_map<int, std::pair<QFont, QFontMetricsF>> m_fonts;
    KeptGenerations<QString, QString> m_elided{4096};
    KeptGenerations<QString, QStaticText> m_laidOut{4096};
};

/// The rounded rectangle of a box with per-corner radii.
[[nodiscard]] QPainterPath roundedPath(const QRectF &rect, const CornerRadii &radii);
/// The dashes of an outline: along each contour, from every 10 px of its length, 6 px long.
[[nodiscard]] QPainterPath dashedContours(const QPainterPath &outline);
/// The x positions where the hatch's diagonals start, for a canvas w × h.
[[nodiscard]] std::vector<double> hatchStarts(double w, double h);
