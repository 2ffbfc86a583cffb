#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <optional>

/// The engine's report that a graphics card it should use sits idle because of a broken installation.
struct GpuInstallDefect
{
    QString kind;
    QStringList gpuNames;
    QString evidenceSource;
    std::optional<QString> torchVersion;
    std::optional<QString> torchCudaBuild;

    /// None unless `value` is a map whose `kind` is a text with something besides blanks.
    [[nodiscard]] static std::optional<GpuInstallDefect> fromJson(const json::value &value);

    /// Stable identity of one defect: two reports with the same signature are the same defect.
    [[nodiscard]] QString signature() const;
    [[nodiscard]] QString displayName() const;

    bool operator==(const GpuInstallDefect &) const = default;
};
