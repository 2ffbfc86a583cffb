/*
 * Turns the engine's capabilities reply into a report and words that report for the user and for
 * diagnostics. Parsing keeps malformed degraded entries as "unknown" instead of dropping them, so
 * a fault the engine reported badly still counts. The user texts first reduce the entries to
 * distinct names or phrases, since several entries can name the same capability.
 */
#include "models/engine_capabilities.h"

#include "kit/json.h"

#include <QStringList>

namespace {

// Keeps first-seen order. Two "stem_separation" entries from different modules give one name,
// which lets the banner compare against a one-item list.
QStringList distinctNames(const std::vector<DegradedCapability> &degraded)
{
    QStringList names;
    for (const auto &entry : degraded)
        if (!names.contains(entry.capability))
            names.append(entry.capability);
    return names;
}

QString words(const QString &capability)
{
    if (capability == QStringLiteral("stem_separation"))
        return QStringLiteral("stem separation");
    if (capability == QStringLiteral("speech_to_text"))
        return QStringLiteral("lyrics transcription");
    // A capability without wording of its own is shown by its wire name, so "beat_grid" reads
    // "beat grid".
    return QString(capability).replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

DegradedCapability DegradedCapability::fromJson(const json::value &value)
{
    if (const json::object *obj = value.if_object()) {
        const auto capability = jsonQString(*obj, "capability");
        // An entry with an empty name is treated as malformed, while a missing module or error
        // only gets a default.
        if (capability && !capability->isEmpty())
            return DegradedCapability{*capability, jsonQString(*obj, "module").value_or(QString()),
                                      jsonQString(*obj, "error").value_or(QStringLiteral("no error text reported"))};
    }
    // Text is carried as it came and other values as JSON, so the entry 5 ends in "entry: 5".
    return DegradedCapability{
        QStringLiteral("unknown"), QString(),
        QStringLiteral("malformed degraded_capabilities entry: ")
            + QString::fromStdString(value.is_string() ? std::string(value.get_string()) : encodeJson(value))};
}

QString DegradedCapability::toString() const
{
    return QStringLiteral("DegradedCapability(") + capability + QStringLiteral(" via ") + module + QStringLiteral(": ")
           + error + QLatin1Char(')');
}

std::optional<SeparationPlacement> SeparationPlacement::fromJson(const json::value *value)
{
    const json::object *obj = value ? value->if_object() : nullptr;
    if (!obj)
        return std::nullopt;
    const auto code = jsonQString(*obj, "code");
    const auto reason = jsonQString(*obj, "reason");
    // Both parts must hold more than blanks. Only the reason is stored trimmed; the code keeps its
    // text exactly.
    if (!code || !reason || code->trimmed().isEmpty() || reason->trimmed().isEmpty())
        return std::nullopt;
    return SeparationPlacement{*code, reason->trimmed()};
}

std::optional<EngineCapabilityReport> EngineCapabilityReport::fromCapabilitiesReply(const json::object &reply)
{
    const json::array *list = jsonArray(reply, "degraded_capabilities");
    const auto probe = jsonQString(reply, "capability_probe");
    auto placement = SeparationPlacement::fromJson(jsonMember(reply, "separation_placement"));
    // An empty list still counts as present, so a reply with nothing degraded yields a report and
    // can replace an older one that had entries.
    if (!list && !probe && !placement)
        return std::nullopt;
    EngineCapabilityReport report;
    if (list)
        for (const json::value &entry : *list)
            report.degraded.push_back(DegradedCapability::fromJson(entry));
    // Without a probe value the phase is not "complete", so reportsDegradation() stays false even
    // when entries were read.
    report.phase = probe.value_or(QStringLiteral("unknown"));
    report.separationPlacement = std::move(placement);
    return report;
}

QString EngineCapabilityReport::degradedBannerText() const
{
    const QStringList names = distinctNames(degraded);
    if (names == QStringList{QStringLiteral("stem_separation")})
        return QStringLiteral("Preparing songs for mashups isn't working on this computer. Install Tavolune again to "
                              "repair it.");
    if (names == QStringList{QStringLiteral("speech_to_text")})
        return QStringLiteral("Getting lyrics isn't working on this computer. Install Tavolune again to repair it.");
    // Reached for several capabilities, for a single one without its own sentence, and for an
    // empty list; reportsDegradation() tells the last case apart.
    return QStringLiteral(
        "Some parts of Tavolune aren't working on this computer. Install Tavolune again to repair it.");
}

QString EngineCapabilityReport::degradedSummary() const
{
    QStringList phrases;
    for (const auto &entry : degraded) {
        const QString phrase = words(entry.capability);
        // Compares the worded phrase, not the wire name, so two names that read alike are listed
        // once.
        if (!phrases.contains(phrase))
            phrases.append(phrase);
    }
    if (phrases.isEmpty())
        return {};
    // One phrase stands alone; three, such as a, b and c, become "a, b and c".
    QString text = phrases.size() == 1 ? phrases.first()
                                       : phrases.mid(0, phrases.size() - 1).join(QStringLiteral(", "))
                                             + QStringLiteral(" and ") + phrases.last();
    // A phrase can be empty when the capability name is, and then there is no first character to
    // change.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString EngineCapabilityReport::toString() const
{
    QStringList entries;
    for (const auto &entry : degraded)
        entries.append(entry.toString());
    return QStringLiteral("EngineCapabilityReport(phase: ") + phase + QStringLiteral(", degraded: [")
           + entries.join(QStringLiteral(", ")) + QStringLiteral("])");
}
