#pragma once

#include "roll/roll_geometry.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// While the mix plays, five fixed accessibility rows stand for the moving lanes. They are asked
// for again only when the playhead crosses a boundary where what the now line touches can change.

/// What one row says and offers; the action itself is not compared.
struct PlayingRollRow
{
    QString label;
    std::optional<QString> song;
    bool audible = false;
    std::optional<bool> sounds;
    std::optional<QString> hint;
    std::function<void()> activation;

    bool operator==(const PlayingRollRow &other) const;
};
[[nodiscard]] std::size_t qHash(const PlayingRollRow &row, std::size_t seed = 0);

[[nodiscard]] QString playingRollRowLabel(RollRow row);

/// Whether [min(a, b), max(a, b)] holds a boundary (both ends inclusive); boundaries ascending.
[[nodiscard]] bool crossesBoundary(const std::vector<double> &boundaries, double a, double b);

/// The rows and the downbeat they were built at. A builder that answers neither 0 nor 5 rows is
/// a programming error (std::logic_error).
class PlayingRollRows
{
public:
    using Builder = std::function<std::vector<PlayingRollRow>(double playhead)>;

    /// New inputs (the roll rebuilt): asks at once. Answers whether the rows changed.
    bool reset(Builder builder, std::vector<double> boundaries, double playhead);
    /// Per frame: asks again only on a crossing since the last build. Answers whether the rows changed.
    bool onPlayhead(double playhead);

    [[nodiscard]] const std::vector<PlayingRollRow> &rows() const { return m_rows; }
    [[nodiscard]] double lastBuiltAt() const { return m_lastBuilt; }
    [[nodiscard]] int asks() const { return m_asks; }

private:
    bool ask(double playhead);

    Builder m_builder;
    std::vector<double> m_boundaries;
    std::vector<PlayingRollRow> m_rows;
    double m_lastBuilt = 0;
    int m_asks = 0;
};
