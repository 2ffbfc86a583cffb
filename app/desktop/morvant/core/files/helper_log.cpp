#include "core/files/helper_log.h"

#include "core/files/file_bytes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

void writeAll(int fd, const std::string &bytes)
{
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

HelperLog::HelperLog(std::string path, bool echoToStderr)
    : m_url(std::move(path))
    , m_echoToStderr(echoToStderr)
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
    if (m_fd >= 0)
        writeAll(m_fd, line);
    if (m_echoToStderr)
        writeAll(STDERR_FILENO, line);
}

bool HelperLog::moveIfDeleted(const std::string &target)
{
    std::lock_guard lock(m_lock);
    const std::string current = m_currentUrl.value_or(m_url);
    if (current.empty() || pathExists(current))
        return false;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_currentUrl = target;
    return true;
}

std::string HelperLog::currentPath() const
{
    std::lock_guard lock(m_lock);
    return m_currentUrl.value_or(m_url);
}
