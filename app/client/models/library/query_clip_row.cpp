/*
 * Reads one object of a clip query reply into a `QueryClipRow` and derives from it the texts and
 * the readiness state that a library list shows. `fromWire` keeps missing flags and numbers as
 * empty optionals, so "not reported" stays distinct from false or zero, and the later functions
 * depend on that difference. Both readiness gap getters go through `gapOf`, so label and detail
 * come from the same entry for the same row. `clipReadinessOf` judges readiness separately, from
 * the row's flags and two facts supplied by the caller. Apart from constant tables, the only state
 * kept between calls is the set of gap reasons already logged.
 */
#include "models/library/query_clip_row.h"

#include "kit/json_member_cursor.h"
#include "kit/log/app_log.h"
#include "models/display_identity.h"
#include "models/library/clip_ids.h"
#include "models/library/wire_texts.h"

#include <QMutex>
#include <QRegularExpression>

#include <array>

namespace {

const QString kSeparator = QStringLiteral(" - ");

struct Gap
{
    const char *label;
    const char *detail;
};

constexpr Gap kGettingReadyAnalysis{"Getting ready", "Still getting ready. More details will show up when it's done."};
constexpr Gap kNotReady{"Not ready for mashups", "Not ready for mashups yet. It needs to finish preparing."};
constexpr Gap kGettingReadyMetadata{"Getting ready", "Still getting ready. It can't be used in mashups yet."};
constexpr Gap kStale{"Preparing for mashups", "Preparing for mashups again. This song's audio changed."};
constexpr Gap kStemFeatures{"Preparing for mashups",
                            "Vocals and instrumental are done. It's still getting ready to match with other songs."};

/// Warns the first time the process meets `reason`; the set is never emptied.
void reportUnknownReason(const QString &reason)
{
    static QMutex mutex;
    static QSet<QString> reported;
    {
        // The lock covers only the check and the insert. The reason is recorded before the lock is
        // released, so a second thread with the same reason returns early, and the log call itself
        // runs without holding the mutex.
        QMutexLocker lock(&mutex);
        if (reported.contains(reason))
            return;
        reported.insert(reason);
    }
    AppLog::w(QStringLiteral("library"), QStringLiteral("unknown mix_ready_gap_reason"), reason);
}

std::optional<Gap> gapOf(const QueryClipRow &row)
{
    // Pending analysis is tested before the ready flag, so a row with `isMixReady` true and "bpm"
    // among its unknown fields still gets a gap.
    if (row.hasUnknownAnalysis())
        return kGettingReadyAnalysis;
    // An unreported flag is treated like a ready one here: there is nothing to say about a gap
    // nobody claimed.
    if (!row.isMixReady || *row.isMixReady)
        return std::nullopt;
    if (!row.mixReadyGapReason)
        return kNotReady;
    const QString &reason = *row.mixReadyGapReason;
    if (reason == u"metadata")
        return kGettingReadyMetadata;
    if (reason == u"stems")
        return kNotReady;
    if (reason == u"stale_stems")
        return kStale;
    if (reason == u"stem_features")
        return kStemFeatures;
    // A reason outside the list still yields the general "not ready" texts, so a new engine value
    // degrades the wording but does not hide the gap.
    reportUnknownReason(reason);
    return kNotReady;
}

} // namespace

std::optional<QueryClipRow> QueryClipRow::fromWire(const json::object &map)
{
    const JsonMemberCursor m(map);
    const auto id = m.string("clip_id");
    // The id doubles as the fallback source for artist and title, so a row without it is dropped
    // whole. Any other member may be missing.
    if (!id || id->empty())
        return std::nullopt;
    const auto text = [&m](std::string_view key) -> std::optional<QString> {
        const auto t = m.string(key);
        return t ? std::optional(toQString(*t)) : std::nullopt;
    };
    const auto repeated = [&m](std::string_view key) -> std::optional<QString> {
        const auto t = m.string(key);
        return t ? std::optional(repeatedText(*t)) : std::nullopt;
    };
    const auto texts = [&m](std::string_view key) -> std::optional<QStringList> {
        const json::array *list = m.array(key);
        return list ? std::optional(repeatedTextList(*list)) : std::nullopt;
    };
    QueryClipRow row;
    row.clipId = toQString(*id);
    row.title = text("title");
    row.artists = texts("artists");
    row.version = text("version");
    row.isMixReady = m.boolean("is_mix_ready");
    row.isMainReady = m.boolean("is_main_ready");
    row.hasMetadata = m.boolean("has_metadata");
    row.hasStems = m.boolean("has_stems");
    row.lyricsStatus = repeated("lyrics_status");
    row.isNonLyrical = m.boolean("is_non_lyrical");
    row.clipKind = repeated("clip_kind");
    row.mixReadyGapReason = repeated("mix_ready_gap_reason");
    row.hidden = m.boolean("hidden");
    row.bpm = m.number("bpm");
    row.durationSeconds = m.number("duration_seconds");
    row.key = repeated("key");
    row.genreTop1 = repeated("genre_top1");
    row.arousal = m.number("arousal");
    row.completion = ClipCompletion::fromWire(m.find("completion"));
    // Without this member the set stays empty and `hasUnknownAnalysis` answers false. Repeated
    // names collapse in the set.
    if (const auto unknown = texts("unknown_fields"))
        row.unknownFields = QSet<QString>(unknown->begin(), unknown->end());
    return row;
}

QString QueryClipRow::displayArtist() const
{
    if (artists && !artists->isEmpty())
        return artists->front();
    // The id is cut at its first separator, and `displayTitle` cuts at the same place: "A - B - C"
    // gives artist "A" and title "B - C". An id without " - " gives an empty text for both.
    const qsizetype split = clipId.indexOf(kSeparator);
    return split >= 0 ? clipId.left(split) : QString();
}

QString QueryClipRow::displayArtists() const
{
    return artistLine(artists, displayArtist());
}

QString QueryClipRow::displayTitle() const
{
    // An empty title counts as missing, so the id is consulted for it as well.
    if (title && !title->isEmpty())
        return *title;
    const qsizetype split = clipId.indexOf(kSeparator);
    return split >= 0 ? clipId.mid(split + kSeparator.size()) : QString();
}

QString QueryClipRow::displayTitleWithVersion() const
{
    return titleWithVersion(displayTitle(), version);
}

QString QueryClipRow::identityLabel() const
{
    // The raw title is passed here, not `displayTitle()`, so a title cut out of the id is never
    // presented as a real one; the id goes in whole as the second argument of the label helper.
    // The artist line may still come from the id.
    return identityLabelOf(displayArtists(), title.value_or(QString()),
                           clipLabelOrPlaceholder(titleWithVersion(title, version), clipId));
}

bool QueryClipRow::hasUnknownAnalysis() const
{
    // These are wire names matched against `unknownFields`; several, such as "danceability", have
    // no member in the row. Keep the array size equal to the number of names, since a spare slot
    // would be an empty string that is looked up too.
    static const std::array<QString, 10> kAnalysisFields = {
        QStringLiteral("bpm"),          QStringLiteral("duration_seconds"),
        QStringLiteral("key"),          QStringLiteral("danceability"),
        QStringLiteral("valence"),      QStringLiteral("arousal"),
        QStringLiteral("mood_happy"),   QStringLiteral("mood_sad"),
        QStringLiteral("mood_relaxed"), QStringLiteral("mood_aggressive")};
    if (unknownFields.isEmpty())
        return false;
    for (const QString &f : kAnalysisFields)
        if (unknownFields.contains(f))
            return true;
    return false;
}

std::optional<QString> QueryClipRow::readinessGapLabel() const
{
    const auto gap = gapOf(*this);
    return gap ? std::optional(QString::fromUtf8(gap->label)) : std::nullopt;
}

std::optional<QString> QueryClipRow::readinessGapDetail() const
{
    const auto gap = gapOf(*this);
    return gap ? std::optional(QString::fromUtf8(gap->detail)) : std::nullopt;
}

QString taxonomyLabel(const QString &label)
{
    // A single hyphen is part of the word, so "hip-hop" passes through with only its ends trimmed.
    if (!label.contains(QStringLiteral("--")))
        return label.trimmed();
    static const QRegularExpression kRun(QStringLiteral("-{2,}"));
    QStringList parts;
    for (const QString &part : label.split(kRun)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    // A label made only of hyphens, such as "----", leaves no parts and is returned as it came
    // rather than as an empty text.
    return parts.isEmpty() ? label.trimmed() : parts.join(QStringLiteral(" / "));
}

ClipReadinessState clipReadinessOf(const QueryClipRow &row, bool fileMissing, bool lightAdmissionActive)
{
    // An empty optional never equals true, so here and in the tests below an unreported flag falls
    // through to the next state.
    if (row.hidden == true)
        return ClipReadinessState::Hidden;
    if (fileMissing)
        return ClipReadinessState::FileMissing;
    if (row.isMixReady == true)
        return ClipReadinessState::MixReady;
    // When light admission is off, a main-ready row is not finished here; it goes on to the
    // metadata test.
    if (row.isMainReady == true && lightAdmissionActive)
        return ClipReadinessState::PlaysInMixes;
    if (row.hasMetadata == true)
        return ClipReadinessState::MetadataOnly;
    return ClipReadinessState::ProcessingOrError;
}

QString clipReadinessText(ClipReadinessState state)
{
    // Indexed by the enum value, so the names must stay in the order of `ClipReadinessState`, and
    // a new state needs its name at the same position.
    static const char *const kNames[] = {"mixReady",          "playsInMixes", "metadataOnly",
                                         "processingOrError", "fileMissing",  "hidden"};
    return QStringLiteral("ClipReadinessState.") + QLatin1StringView(kNames[static_cast<int>(state)]);
}
