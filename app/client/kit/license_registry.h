#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

/// One licence as a licence page lists it: the components it covers and its text.
struct LicenseEntry
{
    QStringList packages;
    QString text;
    bool operator==(const LicenseEntry &) const = default;
};

/// The process-wide list of licence sources. A source is lazy: it is asked each time the licences are
/// collected. UI thread.
namespace LicenseRegistry {
using Source = std::function<std::vector<LicenseEntry>()>;
void addSource(Source source);
/// Every entry of every source, in the order the sources were added. A source that throws adds
/// nothing.
[[nodiscard]] std::vector<LicenseEntry> collect();
[[nodiscard]] std::size_t sourceCount();
/// Forgets every source; tests only.
void resetForTesting();
} // namespace LicenseRegistry
