/*
 * Turns flags, counts and engine replies into the stage, cards and sentences of the Home tab. The
 * functions keep no state between calls and work from their arguments; the two that word a refused
 * reply also write a log line. Results feed one another: the stage from homeLifecycleFor is an
 * input of homeSetupCardFor, and the counts from resumeCtaCounts are what resumeCardFor words,
 * with libraryPausedReasonText supplying its reason. Where several conditions can hold at once,
 * the order of the tests decides which one wins.
 */
#include "models/home/home_rules.h"

#include "generated/product_copy.h"
#include "kit/log/app_log.h"

namespace {

// Plain digits without group separators, so 1234 gives "1234".
QString numberText(std::int64_t n)
{
    return QString::number(n);
}

} // namespace

QString homeLifecycleText(HomeLifecycle lifecycle)
{
    switch (lifecycle) {
    case HomeLifecycle::Live:
        return QStringLiteral("HomeLifecycle.live");
    case HomeLifecycle::FirstRun:
        return QStringLiteral("HomeLifecycle.firstRun");
    // Growing leaves the switch so that the return below it also covers a value outside the enum.
    // There is no default label, which lets the compiler warn when a new stage is not handled.
    case HomeLifecycle::Growing:
        break;
    }
    return QStringLiteral("HomeLifecycle.growing");
}

HomeLifecycle homeLifecycleFor(bool mixLive, bool packsSupplySongs, bool onboardingNeeded, bool readinessKnown,
                               int libraryTotal)
{
    // A running mix outranks everything else, even an empty library or a pending onboarding.
    if (mixLive)
        return HomeLifecycle::Live;
    // A total of 0 counts as an empty library only once readiness is known. With no packs, no
    // onboarding and readiness unknown, a total of 0 still gives Growing.
    if (!packsSupplySongs && (onboardingNeeded || (readinessKnown && libraryTotal == 0)))
        return HomeLifecycle::FirstRun;
    return HomeLifecycle::Growing;
}

bool packsSupplySongsFor(bool readinessKnown, int libraryTotal, std::optional<int> playableCount,
                         bool installedPackEnabled, bool shelfListsPack)
{
    // A playable count of 0 is an answer too: it returns false here even when a pack is installed
    // and enabled. Only a missing count, a library not known to be empty, or a non-zero total
    // falls through to the two pack flags.
    if (readinessKnown && libraryTotal == 0 && playableCount)
        return *playableCount >= 1;
    return installedPackEnabled || shelfListsPack;
}

HomeSetupCard homeSetupCardFor(bool remoteEngine, HomeLifecycle lifecycle, bool onboardingNeeded, bool unreachable)
{
    // Tested before onboarding, so a remote engine in the first-run stage gets this card even when
    // onboarding is needed or the host is unreachable.
    if (remoteEngine && lifecycle == HomeLifecycle::FirstRun)
        return HomeSetupCard::RemoteHostEmpty;
    // The stage is not consulted here, so a needed onboarding gives its card in the Live and
    // Growing stages as well.
    if (onboardingNeeded && !unreachable)
        return HomeSetupCard::Onboarding;
    return HomeSetupCard::None;
}

HomeAttentionCard homeAttentionCardFor(bool remoteEngine, bool onboardingFlagKnown, bool unreachable,
                                       int resumePending, bool onboardingNeeded)
{
    // Once the engine has answered the onboarding question, losing the host no longer brings up
    // this card. The resume card requires a reachable host, so the two conditions never hold
    // together.
    if (remoteEngine && !onboardingFlagKnown && unreachable)
        return HomeAttentionCard::HostUnreachable;
    if (resumePending >= 1 && !onboardingNeeded && !unreachable)
        return HomeAttentionCard::Resume;
    return HomeAttentionCard::None;
}

ResumeCtaCounts resumeCtaCounts(bool readinessKnown, std::optional<int> mainReady, std::optional<int> libraryTotal,
                                bool readinessWarming, int resumePending, std::optional<int> prepared,
                                std::optional<int> total)
{
    ResumeCtaCounts counts;
    // Without settled readiness counts, the engine's own resume counts are used and stray files
    // stay unset, since they can only be derived from the library counts.
    if (!readinessKnown || readinessWarming || !libraryTotal || !mainReady) {
        // Both or neither: a progress text needs the pair, so a lone count is dropped.
        if (prepared && total) {
            counts.prepared = prepared;
            counts.total = total;
        }
        counts.left = resumePending;
        return counts;
    }
    // Clamped at 0 when more songs are ready than the library lists. With 90 ready of 100 and 13
    // pending, 10 are left and the other 3 pending items become stray files.
    const int left = *mainReady < *libraryTotal ? *libraryTotal - *mainReady : 0;
    counts.left = left;
    // Set only when above zero, because resumeCardFor takes a present value to mean that there are
    // stray files to report.
    if (resumePending > left)
        counts.strayFiles = resumePending - left;
    counts.prepared = mainReady;
    counts.total = libraryTotal;
    return counts;
}

QString libraryPausedReasonText(const std::optional<QString> &code, std::optional<int> left)
{
    // An empty optional equals none of these codes, so a missing code falls through to the texts
    // by count.
    if (code == u"no_progress")
        return QStringLiteral("The last few tries didn't prepare any more songs. Press Resume to try again.");
    if (code == u"catalog_not_configured")
        return QStringLiteral(
            "This computer isn't set up to prepare songs, so the rest of your library can't be prepared here.");
    if (left)
        return ProductCopy::homeLibraryPausedLeft(*left);
    return QStringLiteral("Some songs still need preparing.");
}

ResumeCard resumeCardFor(const ResumeCtaCounts &counts, bool processing, bool paused,
                         const std::optional<QString> &pausedCode)
{
    const QString songs = counts.left == 1 ? QStringLiteral("1 song")
                                           : ProductCopy::homeLibraryTrackMany(numberText(counts.left.value_or(0)));
    // Stays empty unless both counts are known.
    const QString progress = counts.prepared && counts.total
                                 ? ProductCopy::homeLibraryProgress(numberText(*counts.prepared),
                                                                    numberText(*counts.total))
                                 : QString();
    QString files;
    // Starts with a space so that it can follow another sentence in the body; the files-only card
    // at the end cuts that space off.
    if (counts.strayFiles == 1)
        files = QStringLiteral(" 1 file from your last scan couldn't be added as a song. Scan that folder again to retry.");
    else if (counts.strayFiles)
        files = ProductCopy::homeLibraryStrayMany(numberText(*counts.strayFiles));

    // Running work is tested before the pause, so a card with both flags set shows progress and no
    // Resume button.
    if (processing)
        return {QStringLiteral("Getting your music ready"), ProductCopy::homeLibraryPreparingBody(files, progress, songs),
                ResumeCard::Icon::Sync, false};
    if (paused)
        return {QStringLiteral("Preparing stopped"),
                ProductCopy::homeLibraryPausedBody(libraryPausedReasonText(pausedCode, counts.left), files, progress),
                ResumeCard::Icon::Play, true};
    // With nothing left, this card still appears when there are no stray files either. Left 0 with
    // 2 stray files skips it and reaches the files-only card.
    if (counts.left.value_or(0) != 0 || !counts.strayFiles)
        return {QStringLiteral("Finish preparing your library"), ProductCopy::homeLibraryFinishBody(files, progress, songs),
                ResumeCard::Icon::Play, false};
    // The files sentence opens the body here, so its leading space is dropped.
    return {QStringLiteral("Some files weren't added"), ProductCopy::homeLibraryFilesOnlyBody(files.mid(1), progress),
            ResumeCard::Icon::Play, false};
}

bool stopProcessingLatched(const json::object &reply)
{
    return jsonQString(reply, "resumes") == QStringLiteral("explicit_start");
}

QString stopProcessingMessage(const json::object &reply)
{
    const bool latched = stopProcessingLatched(reply);
    const std::optional<QString> status = jsonQString(reply, "status");
    if (status == u"refused" || status == u"error") {
        // The code is looked up under "code" first and then "error"; the detail likewise under
        // "reason" and then "message". Both go to the log, while the user sees one of two fixed
        // sentences.
        const std::optional<QString> code = jsonQString(reply, "code") ? jsonQString(reply, "code")
                                                                       : jsonQString(reply, "error");
        const std::optional<QString> detail = jsonQString(reply, "reason") ? jsonQString(reply, "reason")
                                                                           : jsonQString(reply, "message");
        AppLog::w(QStringLiteral("processing"),
                  QStringLiteral("stop_catalog_processing refused: code=") + code.value_or(QStringLiteral("null")),
                  detail.value_or(QString()));
        return code == u"no_local_processing" ? QStringLiteral("Preparing can't be stopped from here.")
                                              : QStringLiteral("Couldn't stop preparing songs.");
    }
    if (status == u"idle")
        return latched ? ProductCopy::homeProcessingIdleLatched() : QStringLiteral("Nothing is being prepared.");
    // Any other status, including a missing one, is worded as a stop, and the songs still
    // finishing choose the sentence.
    QStringList finishing;
    if (const json::array *list = jsonArray(reply, "finishing")) {
        for (const json::value &entry : *list) {
            // Entries that are not strings are skipped and not counted, so a list of one name and
            // one number takes the single-song sentence.
            if (entry.is_string())
                finishing.append(QString::fromUtf8(entry.get_string().data(), qsizetype(entry.get_string().size())));
        }
    }
    if (finishing.isEmpty())
        return latched ? ProductCopy::homeProcessingStoppedLatched()
                       : QStringLiteral("Stopped preparing your library. Your settings are unchanged.");
    if (finishing.size() == 1)
        return latched ? ProductCopy::homeProcessingStoppingOneLatched(finishing.front())
                       : ProductCopy::homeProcessingStoppingOne(finishing.front());
    const QString count = numberText(finishing.size());
    return latched ? ProductCopy::homeProcessingStoppingManyLatched(count)
                   : ProductCopy::homeProcessingStoppingMany(count);
}

QStringList homeActivityLines(const std::vector<std::optional<QString>> &eventLines,
                              std::optional<std::int64_t> admitted)
{
    constexpr qsizetype kEventLines = 5;
    QStringList lines;
    // A count of 0 is known and gets its own line; only a missing count leaves the pool line out.
    if (admitted) {
        if (*admitted == 0)
            lines.append(QStringLiteral("No new songs joined the mix."));
        else if (*admitted == 1)
            lines.append(QStringLiteral("1 new song can play from the next section."));
        else
            lines.append(ProductCopy::homeLivePoolReadmitMany(numberText(*admitted)));
    }
    // Counted apart from the pool line, so the result can hold six lines: one for the pool and
    // five events. Skipped events don't use up the limit, and the order is the caller's.
    qsizetype events = 0;
    for (const std::optional<QString> &line : eventLines) {
        if (events == kEventLines)
            break;
        if (!line)
            continue;
        lines.append(*line);
        ++events;
    }
    return lines;
}

QString mixLibraryRefusalMessage(const json::object &reply, const QString &fallback, const QString &action)
{
    const std::optional<QString> code = jsonQString(reply, "code");
    const std::optional<QString> message = jsonQString(reply, "message");
    AppLog::w(QStringLiteral("mixLibrary"), action + QStringLiteral(" refused: code=") + code.value_or(QStringLiteral("null")),
              message.value_or(QString()));
    // The engine's own message is shown only when no code came with it. With a code, the message
    // goes to the log alone.
    if (!code && message && !message->isEmpty())
        return *message;
    if (code == u"mix_name_taken")
        return QStringLiteral("There's already a mix with that name. Choose another name.");
    // Only a rename gets this sentence; the same code from another action ends at the fallback.
    if (code == u"mix_name_invalid" && action == u"rename_mix")
        return QStringLiteral("That name can't be used for a mix. Try a different name.");
    if (code == u"mix_not_found")
        return QStringLiteral("Couldn't find a saved mix with that name.");
    if (code == u"mix_is_open")
        return QStringLiteral("Can't delete the mix that's open. Open a different mix first.");
    return fallback;
}

std::optional<QString> mixLibraryLoadText(const std::optional<QString> &notice, bool failed)
{
    // The notice decides whether there is text at all: a failure without one shows nothing.
    if (!notice)
        return std::nullopt;
    return failed ? ProductCopy::homeRecentMixesLoadFailed(*notice) : *notice;
}

QString newMixLabel(const QString &trimmedName)
{
    return trimmedName.isEmpty() ? QStringLiteral("a new mix") : QLatin1Char('"') + trimmedName + QLatin1Char('"');
}
