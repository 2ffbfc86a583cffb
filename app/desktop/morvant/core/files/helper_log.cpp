/*
 * Appends timestamped lines to a log file and keeps its size bounded by rotation. write builds the
 * line, takes m_lock, rotates if the line would not fit, then sends it to the file and, if asked,
 * to standard error. m_fd, m_size and m_currentUrl are shared by write, moveIfDeleted and
 * rotateLocked and must change together under that lock. With no open file, lines still reach
 * standard error when echoing is on.
 */
#include "core/files/helper_log.h"

#include "core/engine/engine_logs.h"
#include "core/files/file_bytes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The size of the open file, 0 when it cannot be read.
std::uint64_t sizeOf(int fd)
{
    struct stat info
    {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void writeAll(int fd, const std::string &bytes)
{
    // write may take only part of the bytes, so the loop goes on from where it stopped. Other
    // errors drop the rest silently, as the log has no better place to report them.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

HelperLog::HelperLog(std::string path, bool echoToStderr, std::uint64_t rotateAtBytes)
    : m_url(std::move(path))
    , m_echoToStderr(echoToStderr)
    , m_rotateAt(rotateAtBytes)
{
    std::error_code ec;
    const auto folder = std::filesystem::path(m_url).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    if (ec) {
        m_openError = ec.message();
    } else {
        m_fd = ::open(m_url.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0)
            m_openError = std::strerror(errno);
        else
            m_size = sizeOf(m_fd);
    }
    if (m_openError)
        writeAll(STDERR_FILENO, "morvant: can't open " + m_url + ": " + *m_openError + "\n");
}

HelperLog::~HelperLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string HelperLog::timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&secs, &utc);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return buf;
}

void HelperLog::write(std::string_view level, std::string_view message)
{
    std::string line = timestamp();
    line.append(" ").append(level).append(" ").append(message).append("\n");
    std::lock_guard lock(m_lock);
    // The line that would pass the size begins the next generation.
    std::optional<std::string> rotateError;
    // With a limit of 100 and 90 bytes written, a 20-byte line rotates first, while a 10-byte line
    // still fits. An empty file is not rotated, so a line longer than the limit is written whole.
    if (m_fd >= 0 && m_size > 0 && m_size + line.size() > m_rotateAt)
        rotateError = rotateLocked();
    if (rotateError) // said in the file and on standard error alike, before the line
        line = timestamp() + " ERROR " + *rotateError + "\n" + line;
    if (m_fd >= 0) {
        writeAll(m_fd, line);
        m_size += line.size();
    }
    if (m_echoToStderr)
        writeAll(STDERR_FILENO, line);
}

// The caller must hold m_lock; taking it here again would deadlock, as std::mutex is not
// recursive.
std::optional<std::string> HelperLog::rotateLocked()
{
    const std::string current = m_currentUrl.value_or(m_url);
    // Only the file this log writes: once an uninstall has removed it, nothing is made again there.
    struct stat written
    {};
    struct stat named
    {};
    // Device and inode show whether the name still leads to the file behind m_fd. If not, writing
    // goes on through the open descriptor, and the zeroed size puts off the next check until
    // another m_rotateAt bytes.
    if (::fstat(m_fd, &written) != 0 || ::lstat(current.c_str(), &named) != 0 || written.st_dev != named.st_dev
        || written.st_ino != named.st_ino) {
        m_size = 0;
        return std::nullopt;
    }
    if (auto error = EngineLogs::rotate(current)) {
        m_size = 0; // tried again one size later
        return "couldn't rotate " + current + ": " + *error;
    }
    // The new file is opened before the old descriptor is closed, so a failure here leaves m_fd
    // usable.
    const int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_size = 0; // the lines go on in the previous generation until the next try
        return "couldn't reopen " + current + ": " + std::strerror(errno);
    }
    ::close(m_fd);
    m_fd = fd;
    m_size = sizeOf(fd);
    return std::nullopt;
}

bool HelperLog::moveIfDeleted(const std::string &target)
{
    std::lock_guard lock(m_lock);
    const std::string current = m_currentUrl.value_or(m_url);
    if (current.empty() || pathExists(current))
        return false;
    // O_TRUNC empties a target that already exists, which is why m_size can start at 0 below.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_size = 0;
    // From here on rotation, currentPath and the next deletion check follow the target instead of
    // m_url.
    m_currentUrl = target;
    return true;
}

std::string HelperLog::currentPath() const
{
    // moveIfDeleted may replace m_currentUrl from another thread, so even this read needs the
    // lock.
    std::lock_guard lock(m_lock);
    return m_currentUrl.value_or(m_url);
}
