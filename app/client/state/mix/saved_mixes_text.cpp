/*
 * Builds the short texts shown for saved mixes and the current mix, from plain values and without
 * keeping state. The theme chip functions turn the reported theme facts into a look, a label and a
 * tooltip, and decide separately whether the tutorial may point at the chip.
 */
#include "state/mix/saved_mixes_text.h"

#include "generated/product_copy.h"

#include <QStringList>

#include <cmath>

QString formatRelativeTime(const std::optional<QDateTime> &time, const QDateTime &now)
{
    if (!time)
        return {};
    // Integer division drops the remainder at each stage: 7150 seconds become 119 minutes and then
    // 1 hour. A time in the future gives zero or less and ends as "just now".
    const qint64 minutes = time->secsTo(now) / 60;
    if (minutes < 1)
        return QStringLiteral("just now");
    if (minutes < 60)
        return ProductCopy::mixLibraryPanelRelativeTimeMinutes(QString::number(minutes));
    const qint64 hours = minutes / 60;
    // 23 hours still reads as hours, while 24 becomes 1 day.
    if (hours > 23)
        return ProductCopy::mixLibraryPanelRelativeTimeDays(QString::number(hours / 24));
    return ProductCopy::mixLibraryPanelRelativeTimeHours(QString::number(hours));
}

QString savedMixSubtitle(const SavedMix &mix, const QDateTime &now)
{
    QStringList parts;
    // The last use wins over the last change, and the condition tests whether the chosen time is
    // present. With neither, no age is added.
    if (const auto &when = mix.lastUsedAt ? mix.lastUsedAt : mix.updatedAt)
        parts << formatRelativeTime(when, now);
    // Tests for presence and not for value, so a known count of 0 is still shown.
    if (mix.compsegCount)
        parts << ProductCopy::mixLibraryPanelSegmentCount(static_cast<int>(*mix.compsegCount));
    if (!mix.theme.isEmpty())
        parts << mix.theme;
    return parts.join(QStringLiteral(" · "));
}

QString currentMixCheckingText(bool checkingCatalog, int catalogCount)
{
    if (!checkingCatalog)
        return QStringLiteral("Checking the mix…");
    // Until at least one song is counted, the text leaves the number out.
    if (catalogCount < 1)
        return QStringLiteral("Reading your music…");
    return ProductCopy::currentMixCardCheckingCatalogWithCount(catalogCount);
}

QString currentMixLengthText(int sectionCount, double totalDownbeats)
{
    if (sectionCount == 0)
        return QStringLiteral("No sections yet");
    // std::round takes halves away from zero.
    const QString downbeats = QString::number(static_cast<qint64>(std::round(totalDownbeats)));
    const QString count = QString::number(sectionCount);
    return sectionCount == 1 ? ProductCopy::currentMixCardLengthOne(count, downbeats)
                             : ProductCopy::currentMixCardLengthMany(count, downbeats);
}

namespace {

// Explains why a theme has no effect, choosing the sentence by posture. A missing posture equals
// neither literal and gets the lyrics sentence.
QString noEvidenceTooltip(const ThemeFacts &facts)
{
    QString first;
    if (facts.posture == QStringLiteral("fast_start"))
        first = QStringLiteral("These songs are still getting ready. The theme starts applying as they finish.");
    else if (facts.posture == QStringLiteral("pinned_main_only"))
        first = QStringLiteral(
            "Themes need songs that are ready for mashups. Mix without mashups is on, so the theme isn't applied.");
    else
        first = QStringLiteral(
            "None of the songs in this mix have lyrics to match a theme yet. The theme isn't applied.");
    // The shortfall sentence is appended only when the facts yield one.
    if (const auto shortfall = steeringShortfallSentence(facts.shortfallClips, facts.shortfallReason,
                                                         facts.shortfallCode))
        return first + QLatin1Char(' ') + *shortfall;
    return first;
}

} // namespace

// The order of the checks sets the priority: no theme comes first, and a theme that was not
// applied hides missing evidence.
ThemeChip themeChipFor(const ThemeFacts &facts)
{
    if (facts.theme.isEmpty())
        return {ThemeChipLook::NoTheme, QStringLiteral("No theme"), {}};
    if (facts.notApplied)
        return {ThemeChipLook::NotApplied, ProductCopy::currentMixCardThemeNotApplied(facts.theme),
                QStringLiteral("Couldn't apply the theme. The mix is choosing songs without it.")};
    if (facts.steeringEvidence == QStringLiteral("none"))
        return {ThemeChipLook::NoUsableSongs, ProductCopy::currentMixCardThemeNoUsableSongs(facts.theme),
                noEvidenceTooltip(facts)};
    return {ThemeChipLook::Theme, ProductCopy::currentMixCardTheme(facts.theme), {}};
}

bool themeChipInvitesTutorial(const ThemeFacts &facts)
{
    // A posture that was not reported differs from both literals, so it does not hold the tutorial
    // back.
    return facts.theme.isEmpty() && facts.posture != QStringLiteral("pinned_main_only")
           && facts.posture != QStringLiteral("main_only_host");
}
