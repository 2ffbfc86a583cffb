#pragma once

#include <QString>

#include <boost/json/fwd.hpp>

#include <optional>
#include <vector>

/// One engine capability that does not work on this computer.
struct DegradedCapability
{
    QString capability; ///< "stem_separation", "speech_to_text", … ("unknown" for a malformed entry)
    QString module;     ///< may be empty
    QString error;

    /// Never absent: a malformed entry becomes "unknown" carrying the entry in its error text.
    [[nodiscard]] static DegradedCapability fromJson(const boost::json::value &value);
    [[nodiscard]] QString toString() const;
    bool operator==(const DegradedCapability &) const = default;
};

/// Where stem separation runs, and why.
struct SeparationPlacement
{
    QString code;   ///< never blank
    QString reason; ///< trimmed, never blank

    [[nodiscard]] static std::optional<SeparationPlacement> fromJson(const boost::json::value *value);
    [[nodiscard]] QString toString() const { return QStringLiteral("SeparationPlacement(") + code + QLatin1Char(')'); }
    bool operator==(const SeparationPlacement &) const = default;
};

/// Which engine capabilities are degraded on this computer and whether the engine finished probing.
struct EngineCapabilityReport
{
    std::vector<DegradedCapability> degraded;
    QString phase = QStringLiteral("unknown");
    std::optional<SeparationPlacement> separationPlacement;

    /// Absent when the reply carries none of `degraded_capabilities`, `capability_probe` and a
    /// readable `separation_placement` (the link then keeps its current report).
    [[nodiscard]] static std::optional<EngineCapabilityReport> fromCapabilitiesReply(const boost::json::object &reply);

    [[nodiscard]] bool probeComplete() const { return phase == QStringLiteral("complete"); }
    /// Only a completed probe reports degradation.
    [[nodiscard]] bool reportsDegradation() const { return probeComplete() && !degraded.empty(); }
    /// The one-line banner of the live mix strip.
    [[nodiscard]] QString degradedBannerText() const;
    /// "Stem separation and lyrics transcription"; empty when nothing is degraded.
    [[nodiscard]] QString degradedSummary() const;
    [[nodiscard]] QString toString() const;
    bool operator==(const EngineCapabilityReport &) const = default;
};
