#pragma once

#include <QString>

#include <boost/json/object.hpp>

#include <map>
#include <memory>
#include <optional>

class EngineStandin;

namespace standin {

/// The packs the stand-in engine holds, and its knobs for the pack verbs.
struct PackCatalog
{
    struct Row
    {
        std::optional<std::int64_t> version;
        QString state = QStringLiteral("installed");
        std::optional<std::int64_t> manifestFormatVersion = 5;
        bool enabled = true;
        QString title;
        boost::json::array tracks;
    };
    /// The engine's own sampler is always there.
    std::map<QString, Row> rows{
        {QStringLiteral("sampler"), Row{1, QStringLiteral("installed"), 5, true, QStringLiteral("Sampler"), {}}}};
    /// Refuse installs and removals with "mix_playing".
    bool mixPlaying = false;
    /// Refuse every pack verb with "signed_out".
    bool signedOut = false;
    /// Report the next removals as partial (and keep the pack).
    bool partialUninstall = false;
};

/// Teaches `engine` the four pack verbs over `catalog`. The install reads the manifest file and the
/// objects the frame names (never writes or deletes one) and lists the pack only when the manifest's
/// SHA-256 and every object's size and digest check out, for manifest format 5. Every change of the
/// packs is saved in the engine's state store.
void installPackAnswers(EngineStandin &engine, std::shared_ptr<PackCatalog> catalog);

/// Takes the packs the engine's state store kept into its catalogue (the sampler stays).
void restorePacks(EngineStandin &engine);

} // namespace standin
