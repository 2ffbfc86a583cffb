/*
 * Reads the engine's graphics card defect report and derives an identity and a display name from
 * it. Only the kind is required; the other fields fall back or stay absent.
 */
#include "models/gpu_install_defect.h"

std::optional<GpuInstallDefect> GpuInstallDefect::fromJson(const json::value &value)
{
    const auto *obj = value.if_object();
    if (!obj)
        return std::nullopt;
    auto kind = jsonTrimmedText(*obj, "kind");
    if (!kind)
        return std::nullopt;
    GpuInstallDefect defect;
    defect.kind = *kind;
    if (const auto *names = jsonArray(*obj, "gpu_names")) {
        for (const auto &entry : *names) {
            if (const auto *name = entry.if_string()) {
                const QString text = toQString(*name);
                // Blank names are skipped, but a kept name is stored untrimmed, so its outer
                // spaces count in the signature.
                if (!text.trimmed().isEmpty())
                    defect.gpuNames.append(text);
            }
        }
    }
    defect.evidenceSource = jsonTrimmedText(*obj, "evidence_source").value_or(QStringLiteral("unknown"));
    defect.torchVersion = jsonTrimmedText(*obj, "torch_version");
    defect.torchCudaBuild = jsonTrimmedText(*obj, "torch_cuda_build");
    return defect;
}

QString GpuInstallDefect::signature() const
{
    const QString none = QStringLiteral("null");
    // Name order matters. Kind "k" with cards A and B and nothing else known gives
    // "k|A,B|unknown|null|null".
    return kind + u'|' + gpuNames.join(u',') + u'|' + evidenceSource + u'|' + torchVersion.value_or(none) + u'|'
           + torchCudaBuild.value_or(none);
}

QString GpuInstallDefect::displayName() const
{
    return gpuNames.isEmpty() ? QStringLiteral("NVIDIA graphics card") : gpuNames.join(QStringLiteral(", "));
}
