/*
 * Words the lines around the theme field and follows a theme request until it is settled. Verdicts
 * come either from an acknowledgement or from the status, and both share the same texts for
 * success and no reply. Following works on state the caller keeps between statuses: a pending
 * theme is adopted with its id, and once it is no longer pending the request is closed with a
 * verdict.
 */
#include "models/mix/theme_verdict.h"

#include "generated/product_copy.h"
#include "models/mix/saved_mix.h"

ThemeVerdict themeIntentVerdict(const QString &outcome, const QString &theme)
{
    if (outcome == u"applied")
        return {kThemeSetVerdict, true};
    if (outcome == u"dropped" || outcome == u"expired")
        return {ProductCopy::currentMixCardThemeNotApplied(theme), false};
    if (outcome == u"failed")
        return {QStringLiteral("Couldn't apply the theme. The mix is choosing songs without it."), false};
    return {kThemeNoReplyVerdict, false};
}

ThemeVerdict themeAckVerdict(ActionAckOutcome outcome)
{
    switch (outcome) {
    case ActionAckOutcome::Applied:
        return {kThemeSetVerdict, true};
    case ActionAckOutcome::Refused:
        return {QStringLiteral("The host refused this theme."), false};
    case ActionAckOutcome::Superseded:
        // A superseded request gets no line at all.
        return {std::nullopt, false};
    case ActionAckOutcome::Lost:
        break;
    }
    return {kThemeNoReplyVerdict, false};
}

QString themeHelperLine(const ThemeHelperFacts &facts)
{
    // An absent evidence fact is not equal to "none", so it leads to the general hint below. The
    // shortfall sentence is added only in this branch.
    if (facts.steeringEvidence == u"none") {
        QString line = facts.posture == u"pinned_main_only"
                           ? QStringLiteral("Themes are off while Mix without mashups is on. Turn it off in Settings to "
                                            "use themes.")
                           : QStringLiteral("No songs have lyrics to match a theme yet.");
        if (const auto shortfall =
                steeringShortfallSentence(facts.shortfallClips, facts.shortfallReason, facts.shortfallCode))
            line += QLatin1Char(' ') + *shortfall;
        return line;
    }
    QString line = QStringLiteral("Describe a theme for the mix. Use Clear to go back to no theme.");
    if (facts.steeringSource == u"local")
        line += QStringLiteral(" Theme matching uses song titles and lyrics read on this computer.");
    else if (facts.steeringSource == u"mixed")
        line += QStringLiteral(" Some songs match by full analysis, the rest by title and lyrics read on this computer.");
    return line;
}

ThemeFollowAnswer followKeptTheme(ThemeFollowState &state, const ThemeStatusFacts &status)
{
    if (status.pendingTheme) {
        // The status now speaks for a request we kept ourselves.
        state.deferredTheme.reset();
        // A repeat of the same theme and id returns no field text, so only the first status for a
        // request fills the field.
        if (state.followedTheme == status.pendingTheme && state.followedId == status.pendingThemeId)
            return {true, std::nullopt};
        state.followedTheme = status.pendingTheme;
        state.followedId = status.pendingThemeId;
        state.verdict = {};
        return {true, status.pendingTheme};
    }
    // A theme seen pending takes precedence over one that was only deferred.
    const std::optional<QString> text = state.followedTheme ? state.followedTheme : state.deferredTheme;
    if (!text)
        return {};
    const bool ends = status.intentResult && status.intentResult->ends(*text, state.followedId);
    // With an id known, matching text is not proof enough, and only an intent result can confirm
    // the request. Without an id, the server showing the same theme counts as success.
    const bool matchesServer = !state.followedId && status.serverTheme == *text;
    // A deferred request stays open until there is evidence. A followed one that stops being
    // pending without a result falls through to the no-reply verdict.
    if (!ends && !matchesServer && state.deferredTheme)
        return {true, std::nullopt};
    ThemeVerdict verdict;
    if (ends)
        verdict = themeIntentVerdict(status.intentResult->outcome, *text);
    else if (matchesServer)
        verdict = {kThemeSetVerdict, true};
    else
        verdict = {kThemeNoReplyVerdict, false};
    state.followedTheme.reset();
    state.followedId.reset();
    state.deferredTheme.reset();
    // A cleared theme that took needs no line.
    if (text->isEmpty() && verdict.good)
        verdict = {};
    state.verdict = verdict;
    return {};
}
