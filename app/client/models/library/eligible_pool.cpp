/*
 * Builds the chain of counted steps that explains how many songs a mix can pick from. Each step
 * passes through stageOf, which settles on either a count or a reason before the PoolStage
 * constructor enforces that exactly one is present. The reasons are worked out up front from what
 * the host reported, whether or not a count turns out to exist, so buildEligiblePoolChain can pass
 * both and let stageOf choose. Readers then look steps up by id rather than by position.
 */
#include "models/library/eligible_pool.h"

#include "generated/product_copy.h"

#include <stdexcept>

namespace {

const QString kNotAvailable = QStringLiteral("Not available yet. Update Tavolune to see this.");
const QString kLibraryLoading = QStringLiteral("Your library is still loading.");
const QString kNotCountedYet = QStringLiteral("Not counted yet. No mix has started.");

QString poolReason(bool hostSentKey, const PoolCollectionStatus &pool)
{
    // Two kinds of missing count are kept apart: a key the host did not send asks for an update,
    // while a key sent without a number means counting is pending or there is nothing to count. An
    // absent poolLoaded is treated as not loaded.
    if (!hostSentKey)
        return kNotAvailable;
    return pool.poolLoaded.value_or(false) ? QStringLiteral("Still counting. This fills in on the next update.")
                                           : QStringLiteral("Nothing to count yet.");
}

/// A stage whose reason is dropped when the count is given and defaults when neither is.
PoolStage stageOf(PoolStageId id, PoolStageLane lane, PoolStageKind kind, const char *title, const char *body,
                  std::optional<int> count, std::optional<QString> reason, std::optional<QString> note = std::nullopt)
{
    // The count wins. Without this reset the constructor would throw, because callers hand over a
    // reason even when the count is known. A count of 0 is still a count, so it also drops the
    // reason.
    if (count)
        reason.reset();
    else if (!reason || reason->isEmpty())
        reason = kNotAvailable;
    return PoolStage(id, QString::fromUtf8(title), QString::fromUtf8(body), count, lane, std::move(reason),
                     std::move(note), kind);
}

} // namespace

QString poolStageIdText(PoolStageId id)
{
    // Indexed by the enum's numeric value, so the names must stay in the order of PoolStageId and
    // grow with it; an enumerator without an entry here would read past the end. Hidden has the
    // value 3 and gives "PoolStageId.hidden".
    static const char *const kNames[] = {"catalog",      "mixReady",          "inActivePlaylists", "hidden",
                                         "residentNow",  "instrumentalOnly",  "stillPreparing",    "mainOnly",
                                         "stemFeatures", "metadataUnreadable"};
    return QStringLiteral("PoolStageId.") + QString::fromLatin1(kNames[static_cast<int>(id)]);
}

// The parameters are named apart from the members so that the checks in the body read the members,
// which stay intact after the moves out of the parameters.
PoolStage::PoolStage(PoolStageId stageId, QString stageTitle, QString stageBody, std::optional<int> stageCount,
                     PoolStageLane stageLane, std::optional<QString> reason, std::optional<QString> stageNote,
                     PoolStageKind stageKind)
    : id(stageId)
    , title(std::move(stageTitle))
    , body(std::move(stageBody))
    , count(stageCount)
    , lane(stageLane)
    , unknownReason(std::move(reason))
    , note(std::move(stageNote))
    , kind(stageKind)
{
    // An empty reason is the same as no reason here. With a count it is accepted and stays stored
    // as an empty string, which does not compare equal to a stage whose reason is absent.
    const bool hasReason = unknownReason && !unknownReason->isEmpty();
    if (!count && !hasReason)
        throw std::invalid_argument(
            ("PoolStage " + poolStageIdText(id)
             + QStringLiteral(" has no count and no unknownReason — an unexplained blank is exactly the dishonesty "
                              "this surface removes"))
                .toStdString());
    if (count && hasReason)
        throw std::invalid_argument(
            ("PoolStage " + poolStageIdText(id) + QStringLiteral(" has both a count and an unknownReason — pick one"))
                .toStdString());
}

const PoolStage *EligiblePoolChain::stage(PoolStageId id) const
{
    for (const PoolStage &s : stages)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Empty both when the chain has no such stage and when the stage has only a reason, so a caller
// that must tell these apart has to use stage().
std::optional<int> EligiblePoolChain::eligibleNow() const
{
    const PoolStage *resident = stage(PoolStageId::ResidentNow);
    return resident ? resident->count : std::nullopt;
}

EligiblePoolChain buildEligiblePoolChain(const EligiblePoolFacts &facts)
{
    const auto &main = facts.mainPool;
    const auto &vocals = facts.vocalsPool;
    const auto &tiers = facts.tiers;

    // The order matters: a failed refresh explains the gap better than the residency state does,
    // so it is tested first. After that, a known residency without a count means no mix is
    // running, and an unknown one means the host did not report it. The text is shown only if
    // residentMain is empty.
    QString residentReason;
    if (facts.failure)
        residentReason = ProductCopy::eligiblePoolUnknownHostError(*facts.failure);
    else if (facts.residency.known)
        residentReason = QStringLiteral("Nothing is ready to play next until a mix starts.");
    else
        residentReason = kNotAvailable;

    // A tier key that was reported without a number has simply not been counted yet, while an
    // unreported key gets the update message.
    const auto tierReason = [&tiers](TierStageKey key) { return tiers.reports(key) ? kNotCountedYet : kNotAvailable; };
    // The note is attached only to a stage that excludes at least one song itself, so a stage with
    // a count of 0 or no count stays without it. The number shown is the shared one from tiers,
    // not the stage's own, so two stages can carry the same note.
    const auto mashableNote = [&tiers](std::optional<int> own) -> std::optional<QString> {
        if (tiers.lightWithMashableParts && own && *own >= 1)
            return ProductCopy::eligiblePoolMashablePartsNote(QString::number(*tiers.lightWithMashableParts));
        return std::nullopt;
    };

    using Id = PoolStageId;
    using Lane = PoolStageLane;
    constexpr auto R = PoolStageKind::Remainder;
    constexpr auto X = PoolStageKind::Excluded;
    EligiblePoolChain chain;
    // The lanes are listed one after another: Catalog, then Main, then Vocal. An Excluded entry
    // counts songs taken out, so its number is not what remains after that step.
    chain.stages = {
        stageOf(Id::Catalog, Lane::Catalog, R, "Songs in your library", "Every song in your library, ready or not.",
                facts.catalogCount, kLibraryLoading),
        stageOf(Id::MixReady, Lane::Catalog, R, "Ready for mashups",
                "Vocals from these songs can be used in mashups. Songs not counted here can still play in mixes.",
                facts.mixReadyCount, kLibraryLoading),
        stageOf(Id::InActivePlaylists, Lane::Main, R, "In the chosen playlists",
                "Songs from the playlists you chose for Main. With none chosen, this is every song that can play "
                "in mixes.",
                main.clipCount, poolReason(main.reportsClipCount, main)),
        stageOf(Id::Hidden, Lane::Main, X, "Minus hidden songs",
                "Hidden songs won't play in mixes. This counts hidden songs in the chosen playlists.",
                main.hiddenExcluded, poolReason(main.reportsHiddenExcluded, main)),
        stageOf(Id::ResidentNow, Lane::Main, R, "Ready to play next",
                "The songs the mix can pick from now. This changes as the mix plays.", facts.residency.residentMain,
                residentReason),
        stageOf(Id::InstrumentalOnly, Lane::Vocal, X, "Minus songs without vocals",
                "Vocals can only come from songs that have them.", vocals.instrumentalExcluded,
                poolReason(vocals.reportsInstrumentalExcluded, vocals)),
        stageOf(Id::StillPreparing, Lane::Vocal, X, "Minus songs getting ready",
                "These songs play in mixes but aren't ready for mashups yet. They join Vocals when preparing "
                "finishes.",
                tiers.stillPreparing, tierReason(TierStageKey::StillPreparing), mashableNote(tiers.stillPreparing)),
        stageOf(Id::MainOnly, Lane::Vocal, X, "Minus songs kept out of mashups",
                "Your Mix without mashups setting keeps these out of Vocals. Turn it off to include them.",
                tiers.mainOnly, tierReason(TierStageKey::MainOnly), mashableNote(tiers.mainOnly)),
        stageOf(Id::StemFeatures, Lane::Vocal, X, "Minus songs still finishing",
                "These songs need one more preparation step. They join when it finishes.", tiers.stemFeatures,
                tierReason(TierStageKey::StemFeatures)),
        stageOf(Id::MetadataUnreadable, Lane::Vocal, X, "Minus unreadable songs",
                "Tavolune can't read the saved data for these songs, so they're left out.", tiers.metadataUnreadable,
                tierReason(TierStageKey::MetadataUnreadable)),
    };
    return chain;
}
