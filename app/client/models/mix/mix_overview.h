#pragma once

#include <QString>

#include <cstdint>
#include <vector>

/// One vocal the engine could mash into a section.
struct VocalMashData
{
    std::int64_t mashIndex = 0;
    QString label;
    bool operator==(const VocalMashData &) const = default;
};

/// One non-empty section of the mix overview.
struct CompsegOverviewData
{
    std::int64_t index = 0;
    double downbeats = 0;
    QString mainLabel;
    std::vector<VocalMashData> vocalMashes;
    bool isTransition = false;
    std::int64_t secondaryMainCount = 0;
    bool operator==(const CompsegOverviewData &) const = default;
};
