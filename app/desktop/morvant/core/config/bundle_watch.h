#pragma once

#include <optional>
#include <string>

/// What a poll of the supervisor bundle found.
struct BundleChange
{
    enum class Kind { Replaced, Unchanged, Removed };
    Kind kind = Kind::Unchanged;
    std::string newVersion; ///< replaced

    static BundleChange replaced(std::string version) { return {Kind::Replaced, std::move(version)}; }
    static BundleChange unchanged() { return {Kind::Unchanged, {}}; }
    static BundleChange removed() { return {Kind::Removed, {}}; }
    /// replaced(newVersion: "2.0 (3)"), unchanged, removed.
    [[nodiscard]] std::string text() const;
    bool operator==(const BundleChange &) const = default;
};

/// A change counts only once consecutive polls have seen it.
struct BundleConfirmation
{
    std::optional<BundleChange> pending;
    int polls = 0;

    /// A removal is confirmed at its third poll in a row, a replacement from its second poll with
    /// a complete engine package.
    [[nodiscard]] std::optional<BundleChange> observe(const BundleChange &change, bool packageComplete);
    bool operator==(const BundleConfirmation &) const = default;
};

namespace TrashPath {
/// Whether a path lies in a Trash folder: a piece ".Trash" or ".Trashes", one beginning with
/// ".Trash-" (a volume's trash), or ".local", "share", "Trash" in a row (the home trash).
[[nodiscard]] bool contains(const std::string &path);
} // namespace TrashPath

/// An open descriptor of a folder; it follows the folder when the folder is moved.
class DirectoryHandle
{
public:
    /// None when the folder cannot be opened.
    [[nodiscard]] static std::optional<DirectoryHandle> open(const std::string &path);
    DirectoryHandle(DirectoryHandle &&other) noexcept;
    DirectoryHandle &operator=(DirectoryHandle &&other) noexcept;
    DirectoryHandle(const DirectoryHandle &) = delete;
    DirectoryHandle &operator=(const DirectoryHandle &) = delete;
    ~DirectoryHandle();

    /// Where the folder is now, or none.
    [[nodiscard]] std::optional<std::string> currentPath() const;

private:
    explicit DirectoryHandle(int fd)
        : m_fd(fd)
    {}
    int m_fd = -1;
};
