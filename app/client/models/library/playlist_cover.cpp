/*
 * Derives a playlist's colours and initials from its name alone, so the same name gives the same
 * result each time, and words its song count.
 */
#include "models/library/playlist_cover.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cstdint>

std::pair<QColor, QColor> playlistCoverColors(const QString &name)
{
    // Each step keeps 31 bits, so the hue lands in 0 to 359. "A" hashes to 97, giving hue 97 for
    // the first colour and 135 for the second.
    std::uint32_t hash = 0;
    for (const QChar c : name.trimmed().toLower())
        hash = (hash * 31u + c.unicode()) & 0x7fffffffu;
    const int hue = int(hash % 360u);
    return {QColor::fromHslF(float(hue) / 360.0f, 0.55f, 0.46f).toRgb(),
            QColor::fromHslF(float((hue + 38) % 360) / 360.0f, 0.62f, 0.24f).toRgb()};
}

QString playlistCoverInitials(const QString &name)
{
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(kBlanks, Qt::SkipEmptyParts);
    QString initials;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, words.size()); ++i) {
        // One user-perceived character, so an accent or an emoji stays whole.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, words[i]);
        // toNextBoundary can return -1, in which case the first code unit is taken.
        const qsizetype end = finder.toNextBoundary();
        initials += words[i].left(end > 0 ? end : 1).toUpper();
    }
    return initials.isEmpty() ? QStringLiteral("♪") : initials;
}

QString playlistSongCountLine(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("No songs yet");
    return count == 1 ? QStringLiteral("1 song") : QStringLiteral("%1 songs").arg(count);
}
