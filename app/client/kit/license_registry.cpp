/*
 * Keeps a process-wide list of callbacks and runs them in order at each collect(), joining their
 * entries into one list.
 */
#include "kit/license_registry.h"

#include "kit/log/dev_console.h"

#include <exception>

namespace {

std::vector<LicenseRegistry::Source> &sources()
{
    // Built on first use, so a source can be added even during static initialisation.
    static std::vector<LicenseRegistry::Source> list;
    return list;
}

} // namespace

void LicenseRegistry::addSource(Source source)
{
    sources().push_back(std::move(source));
}

std::vector<LicenseEntry> LicenseRegistry::collect()
{
    std::vector<LicenseEntry> out;
    for (const Source &source : sources()) {
        try {
            // The source returns its whole list before any entry is moved, so one that throws
            // leaves out unchanged.
            for (LicenseEntry &entry : source())
                out.push_back(std::move(entry));
        } catch (const std::exception &e) {
            DevConsole::print(QStringLiteral("LicenseRegistry: a source failed (%1)").arg(QString::fromUtf8(e.what())));
        }
    }
    return out;
}

std::size_t LicenseRegistry::sourceCount()
{
    return sources().size();
}

void LicenseRegistry::resetForTesting()
{
    sources().clear();
}
