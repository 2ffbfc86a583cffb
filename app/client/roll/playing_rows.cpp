/*
 * Holds the rows that stand for the roll during playback and decides when to build them anew.
 * reset asks a new builder at once; onPlayhead compares the playhead with that of the last build
 * and asks again only after a crossing. Both end in ask, which checks, compares and stores the
 * answer.
 */
#include "roll/playing_rows.h"

#include <QHashFunctions>

#include <algorithm>
#include <stdexcept>
#include <string>

bool PlayingRollRow::operator==(const PlayingRollRow &other) const
{
    // Two std::function values cannot be compared, so only the presence of an activation counts.
    return label == other.label && song == other.song && audible == other.audible && sounds == other.sounds
           && hint == other.hint && static_cast<bool>(activation) == static_cast<bool>(other.activation);
}

std::size_t qHash(const PlayingRollRow &row, std::size_t seed)
{
    return qHashMulti(seed, row.label, row.song.value_or(QString()), row.song.has_value(), row.audible,
                      row.sounds.has_value() ? (*row.sounds ? 2 : 1) : 0, row.hint.value_or(QString()),
                      !row.activation);
}

QString playingRollRowLabel(RollRow row)
{
    switch (row) {
    case RollRow::Line:
        return QStringLiteral("Line vocals lane");
    case RollRow::Section:
        return QStringLiteral("Section vocals lane");
    case RollRow::MainVocals:
        return QStringLiteral("Main songs lane, vocals row");
    case RollRow::MainInstrumental:
        return QStringLiteral("Main songs lane, instrumental row");
    case RollRow::AlternateMains:
        return QStringLiteral("Other main songs lane");
    }
    return {};
}

bool crossesBoundary(const std::vector<double> &boundaries, double a, double b)
{
    // With boundaries 4 and 8, moving from 3 to 5 finds 4 and crosses; 5 to 7 finds 8 and does
    // not.
    const auto it = std::lower_bound(boundaries.begin(), boundaries.end(), std::min(a, b));
    return it != boundaries.end() && *it <= std::max(a, b);
}

bool PlayingRollRows::reset(Builder builder, std::vector<double> boundaries, double playhead)
{
    m_builder = std::move(builder);
    m_boundaries = std::move(boundaries);
    return ask(playhead);
}

bool PlayingRollRows::onPlayhead(double playhead)
{
    // Both ends of the range count, so without the equality test a playhead resting on a boundary
    // would ask in every frame.
    if (!m_builder || playhead == m_lastBuilt || !crossesBoundary(m_boundaries, m_lastBuilt, playhead))
        return false;
    return ask(playhead);
}

bool PlayingRollRows::ask(double playhead)
{
    ++m_asks;
    std::vector<PlayingRollRow> rows = m_builder ? m_builder(playhead) : std::vector<PlayingRollRow>{};
    // Throws before the last build and the rows are touched, so the former rows stay.
    if (!rows.empty() && rows.size() != kRollRows.size())
        throw std::logic_error("the playing roll has " + std::to_string(kRollRows.size()) + " rows, and "
                               + std::to_string(rows.size()) + " stand-ins were built");
    m_lastBuilt = playhead;
    const bool changed = rows != m_rows;
    m_rows = std::move(rows);
    return changed;
}
