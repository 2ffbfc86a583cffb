/*
 * Judges polled changes of a bundle, tests paths for trash folders and follows a folder through an
 * open descriptor. BundleConfirmation carries the pending change and its count from one call to
 * the next, so observe has to see each poll's result, unchanged ones included: an Unchanged clears
 * both and the count starts over.
 */
#include "core/config/bundle_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

std::string BundleChange::text() const
{
    switch (kind) {
    case Kind::Replaced:
        return "replaced(newVersion: \"" + newVersion + "\")";
    case Kind::Unchanged:
        return "unchanged";
    case Kind::Removed:
        return "removed";
    }
    return "unchanged";
}

std::optional<BundleChange> BundleConfirmation::observe(const BundleChange &change, bool packageComplete)
{
    if (change.kind == BundleChange::Kind::Unchanged) {
        pending.reset();
        polls = 0;
        return std::nullopt;
    }
    // The comparison covers newVersion, so Replaced "2.0 (3)" followed by Replaced "2.1 (4)"
    // starts again at one poll.
    if (pending && *pending == change) {
        ++polls;
    } else {
        pending = change;
        polls = 1;
    }
    if (change.kind == BundleChange::Kind::Removed)
        return polls >= 3 ? std::optional(change) : std::nullopt;
    // An incomplete package holds back the answer but not the count: if it becomes complete at the
    // fifth equal poll, that poll confirms.
    return polls > 1 && packageComplete ? std::optional(change) : std::nullopt;
}

bool TrashPath::contains(const std::string &path)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        // Empty pieces are dropped, so "/a//b/" gives "a" and "b".
        if (end > start)
            pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string &p = pieces[i];
        if (p == ".Trash" || p == ".Trashes" || p.starts_with(".Trash-"))
            return true;
        if (i + 2 < pieces.size() && p == ".local" && pieces[i + 1] == "share" && pieces[i + 2] == "Trash")
            return true;
    }
    return false;
}

std::optional<DirectoryHandle> DirectoryHandle::open(const std::string &path)
{
    // O_PATH: the descriptor only names the folder and keeps nothing busy.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return DirectoryHandle(fd);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle &&other) noexcept
    : m_fd(other.m_fd)
{
    // The emptied source must not close the descriptor that now belongs to this object.
    other.m_fd = -1;
}

DirectoryHandle &DirectoryHandle::operator=(DirectoryHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

DirectoryHandle::~DirectoryHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Asks the kernel through the descriptor's /proc link, which is why a rename after open still
// gives the present path.
std::optional<std::string> DirectoryHandle::currentPath() const
{
    if (m_fd < 0)
        return std::nullopt;
    char buffer[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(m_fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    // A folder that was removed keeps its last path with this mark.
    if (path.ends_with(" (deleted)"))
        return std::nullopt;
    return path;
}
