/*
 * Builds the text that names a song from its artists, title and version. Each step settles its own
 * blanks, so identityLabelOf only has to choose which parts to join.
 */
#include "models/display_identity.h"

#include "models/library/clip_ids.h"
#include "models/library/clip_item.h"

QString artistLine(const std::optional<QStringList> &artists, const QString &fallback)
{
    if (!artists)
        return fallback;
    QString line;
    for (const QString &a : *artists) {
        const QString trimmed = a.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!line.isEmpty())
            line += QStringLiteral(", ");
        line += trimmed;
    }
    // A list holding only blanks ends here with an empty line and gives the fallback, just as an
    // absent list does.
    return line.isEmpty() ? fallback : line;
}

QString titleWithVersion(const std::optional<QString> &title, const std::optional<QString> &version)
{
    const QString t = title.value_or(QString()).trimmed();
    // Without a title the version is dropped too, so no label reads " (Live)".
    if (t.isEmpty())
        return {};
    const QString v = version.value_or(QString()).trimmed();
    return v.isEmpty() ? t : t + QStringLiteral(" (") + v + u')';
}

QString labelOrPlaceholderWithVersion(const std::optional<QString> &title, const std::optional<QString> &version,
                                      const QString &clipId)
{
    return clipLabelOrPlaceholder(titleWithVersion(title, version), clipId);
}

QString identityLabelOf(const QString &artistLine, const QString &storedTitle, const QString &titleWithVersionLabel)
{
    if (artistLine.isEmpty())
        return titleWithVersionLabel;
    // The stored title decides rather than the label, because a label can hold a placeholder when
    // no title is stored.
    if (!storedTitle.isEmpty())
        return artistLine + QStringLiteral(" - ") + titleWithVersionLabel;
    return artistLine;
}

QString clipIdentityLabel(const ClipItem &clip)
{
    return identityLabelOf(clip.displayArtists(), clip.title(), clip.displayTitleWithVersion());
}
