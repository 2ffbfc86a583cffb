#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

/// The supervisor's one log: "<UTC time> <LEVEL> <message>" lines appended to a file and echoed
/// to standard error. Any thread may write; lines never interleave. Once the file holds
/// `rotateAtBytes`, it becomes the one previous generation (".previous") and a new file begins,
/// so that what others send the supervisor cannot fill the disk through its log.
class HelperLog
{
public:
    static constexpr std::uint64_t kRotateAtBytes = 10 * 1024 * 1024;

    /// Opens (creating folders and file) for appending; never fails, see `openError`.
    HelperLog(std::string path, bool echoToStderr, std::uint64_t rotateAtBytes = kRotateAtBytes);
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
    /// Moves the file to its previous generation and opens a new one; the error text, if any.
    [[nodiscard]] std::optional<std::string> rotateLocked();

    mutable std::mutex m_lock;
    int m_fd = -1;
    std::string m_url;
    std::optional<std::string> m_currentUrl;
    bool m_echoToStderr;
    std::uint64_t m_rotateAt;
    std::uint64_t m_size = 0; // of the file behind m_fd, as this log has seen it
    std::optional<std::string> m_openError;
};
