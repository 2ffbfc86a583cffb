/*
 * Small file helpers that report failure as values: a whole read from an offset, an existence test
 * and a path join.
 */
#include "core/files/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Expected<std::string, std::string> readFileBytes(const std::string &path, std::uint64_t offset)
{
    using Read = Expected<std::string, std::string>;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Read::failure(std::strerror(errno));
    // Seeking past the end is no error; the first read then returns 0 and the result is an empty
    // string.
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return Read::failure(std::strerror(error));
    }
    std::string bytes;
    char buf[16384];
    // Reads until end of file instead of asking for the size, since files under /proc report a
    // size of 0.
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Read::failure(std::strerror(error));
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool pathExists(const std::string &path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string appendPath(const std::string &base, const std::string &relative)
{
    if (base.empty())
        return relative;
    if (base.back() == '/')
        return base + relative;
    return base + "/" + relative;
}
