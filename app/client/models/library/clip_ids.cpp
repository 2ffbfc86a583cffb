/*
 * Tells readable clip ids from minted ones and picks the text to show for a song. The label
 * functions share one chain, labelOr, and differ in its last resort; the preview label is cleaned
 * of its section mark before it enters the chain. fallbackIdentityOf works from the id alone and
 * splits it into artist and title.
 */
#include "models/library/clip_ids.h"

#include "generated/product_copy.h"

namespace {

const QString kArtistTitleSeparator = QStringLiteral(" - ");
const QString kEllipsis = QStringLiteral("…");

bool isLowerHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
}

bool isSlugChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

bool allLowerHex(QStringView text)
{
    for (QChar c : text)
        if (!isLowerHex(c))
            return false;
    return true;
}

// Checked by hand rather than by a regular expression, so a trailing line feed can never pass
// for the end of the id.
bool isSlugAndHex(QStringView id)
{
    constexpr qsizetype kHex = 12;
    // One slug character, the dash and 12 digits make 14. This also keeps `dash` at 1 or more, so
    // the index and slices below stay in range.
    if (id.size() < kHex + 2)
        return false;
    // In "abc-0123456789ab", 16 long, the dash is at 16 - 12 - 1 = 3.
    const qsizetype dash = id.size() - kHex - 1;
    if (id.at(dash) != u'-' || !allLowerHex(id.sliced(dash + 1)))
        return false;
    // The first character may not be a dash, though later ones may.
    if (!isSlugChar(id.at(0)))
        return false;
    for (QChar c : id.first(dash).sliced(1))
        if (!isSlugChar(c) && c != u'-')
            return false;
    return true;
}

bool isContentAddressed(QStringView id)
{
    constexpr qsizetype kHex = 32;
    return id.size() == kHex + 3 && id.startsWith(u"ca-") && allLowerHex(id.sliced(3));
}

QString labelOr(const QString &label, const QString &clipId, const QString &lastResort)
{
    const QString trimmed = label.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    if (!clipId.isEmpty() && !isOpaqueMintedId(clipId))
        return clipId;
    return lastResort;
}

} // namespace

bool isOpaqueMintedId(const QString &clipId)
{
    return !clipId.isEmpty() && (isSlugAndHex(clipId) || isContentAddressed(clipId));
}

QString clipLabelOrPlaceholder(const QString &label, const QString &clipId)
{
    return labelOr(label, clipId, kEllipsis);
}

QString clipProseOrPlaceholder(const QString &label, const QString &clipId)
{
    return labelOr(label, clipId, QStringLiteral("that song"));
}

QString alternativePreviewLabel(const QString &label, const std::optional<QString> &clipId,
                                std::optional<std::int64_t> sectionIndex)
{
    QString trimmed = label.trimmed();
    // Treated as no label, so the id or the placeholder takes over.
    if (trimmed == u"<unknown>")
        trimmed.clear();
    if (sectionIndex) {
        // With index 2, "Intro #2" becomes "Intro". The "#" in the suffix keeps "Intro #12" from
        // matching.
        const QString suffix = QStringLiteral("#%1").arg(*sectionIndex);
        if (trimmed.endsWith(suffix)) {
            trimmed.chop(suffix.size());
            while (!trimmed.isEmpty() && trimmed.back().isSpace())
                trimmed.chop(1);
        }
    }
    const QString song = clipLabelOrPlaceholder(trimmed, clipId.value_or(QString()));
    if (!sectionIndex)
        return song;
    // Index 0 is shown as section 1.
    return ProductCopy::mixOverviewAlternativePreviewSection(QString::number(*sectionIndex + 1), song);
}

FallbackIdentity fallbackIdentityOf(const QString &clipId)
{
    const qsizetype split = clipId.indexOf(kArtistTitleSeparator);
    if (split >= 0) {
        const QString artist = clipId.left(split);
        return {artist, clipId.mid(split + kArtistTitleSeparator.size()), {artist}};
    }
    if (isOpaqueMintedId(clipId))
        return {};
    return {QString(), clipId, {}};
}
