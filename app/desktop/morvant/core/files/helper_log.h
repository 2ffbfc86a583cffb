#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

/// The supervisor's one log: "<UTC time> <LEVEL> <message>" lines appended to a file and echoed
/// to standard error. Any thread may write; lines never interleave.
class HelperLog
{
public:
    /// Opens (creating folders and file) for appending; never fails, see `openError`.
    HelperLog(std::string path, bool echoToStderr);
    ~HelperLog();
    HelperLog(const HelperLog &) = delete;
    HelperLog &operator=(const HelperLog &) = delete;

    void info(std::string_view message) { write("INFO", message); }
    void error(std::string_view message) { write("ERROR", message); }
    void write(std::string_view level, std::string_view message);

    /// When the current file no longer exists, goes on in `target` and answers true.
    bool moveIfDeleted(const std::string &target);

    /// Why the file could not be opened at construction, if it could not.
    [[nodiscard]] const std::optional<std::string> &openError() const { return m_openError; }
    [[nodiscard]] std::string currentPath() const;

    /// "2026-01-31T09:15:02.123Z" for the current time.
    [[nodiscard]] static std::string timestamp();

private:
    mutable std::mutex m_lock;
    int m_fd = -1;
    std::string m_url;
    std::optional<std::string> m_currentUrl;
    bool m_echoToStderr;
    std::optional<std::string> m_openError;
};
