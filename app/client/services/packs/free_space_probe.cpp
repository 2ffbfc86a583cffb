/*
 * Asks the system how much room a volume has left.
 */
#include "services/packs/free_space_probe.h"

#include "models/packs/collections_errors.h"

#include <QFile>

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

std::int64_t statvfsFreeSpaceProbe(const QString &folder)
{
    struct statvfs info
    {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
        // Copied at once, because building the message may change errno.
        const int error = errno;
        throw CollectionsStateError(QStringLiteral("statvfs ") + folder + QStringLiteral(" failed: ")
                                    + QString::fromLocal8Bit(std::strerror(error)));
    }
    // Both factors are widened before multiplying, so a narrower type cannot overflow.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}
