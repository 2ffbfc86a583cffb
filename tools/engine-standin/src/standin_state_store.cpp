/*
 * Keeps named JSON parts in memory and mirrors them to one file in a private folder, with short
 * notes in files beside it. Opening checks the folder, creates it if needed, checks the state file
 * and then reads it. An empty m_folder is the shared switch: once it is cleared, by a refusal or a
 * failed set-aside, keeps() is false and saves do nothing while the parts stay usable in memory.
 * Saves replace the whole document, and problems are reported on stderr rather than thrown.
 */
#include "standin_state_store.h"

#include "common/json_writer.h"

#include <boost/json/parse.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

namespace {

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Callers use constData() of the returned temporary within the same expression; storing that
// pointer would leave it dangling.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

/// Why `path` cannot be trusted to hold this user's state; empty when it can (or is not there).
std::string untrusted(const QString &path, bool folder)
{
    struct stat info
    {};
    // lstat looks at the link itself, where stat would report on its target. A missing path counts
    // as acceptable because the first run has neither folder nor file.
    if (::lstat(native(path).constData(), &info) != 0)
        return errno == ENOENT ? std::string() : std::string("it cannot be examined: ") + std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return "it is a symbolic link";
    if (info.st_uid != ::geteuid())
        return "it is owned by another user (uid " + std::to_string(info.st_uid) + ")";
    if (folder && !S_ISDIR(info.st_mode))
        return "it is not a folder";
    if (!folder && !S_ISREG(info.st_mode))
        return "it is not a regular file";
    // A folder with mode 0770 is refused, while 0755 passes here and is narrowed to 0700 by
    // open().
    if (folder && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "other users can write to it";
    return {};
}

/// What reading a file of ours found.
struct Bytes
{
    bool present = false;
    std::string problem; ///< set when it could not be read
    bool tooLarge = false;
    std::string bytes;
};

/// Reads `path` without following a link to it, when it is a regular file of this user of at most
/// `limit` bytes.
Bytes readOwn(const QString &path, qint64 limit)
{
    Bytes out;
    // O_NOFOLLOW makes a link at the end of the path fail with ELOOP, and O_NONBLOCK keeps the
    // open from waiting for a writer if the path is a FIFO.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only ENOENT means "no file". Any other failure, such as a denied permission, is reported
        // as a present file with a problem, so callers do not mistake it for a first run.
        out.present = errno != ENOENT;
        if (out.present)
            out.problem = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return out;
    }
    out.present = true;
    struct stat info
    {};
    // These checks use the open descriptor, so they describe the very file that is read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        out.problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        out.problem = "it is not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        out.problem = "it is owned by another user (uid " + std::to_string(info.st_uid) + ")";
    } else if (info.st_size > limit) {
        out.tooLarge = true;
    } else {
        // Read to one past the limit: a file that grew meanwhile is still caught.
        out.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t got = 0;
        // One read may deliver less than asked, so the loop goes on until the buffer is full or
        // read returns 0 at the end of the file. An interrupted call is retried.
        while (got < out.bytes.size()) {
            const ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                out.problem = std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
            if (static_cast<qint64>(got) > limit) {
                out.tooLarge = true;
                break;
            }
        }
        // Cuts off the spare byte and whatever was not filled, so the parser sees no padding.
        out.bytes.resize(got);
    }
    ::close(fd);
    return out;
}

// Builds a free name beside the original from a UTC time in whole seconds. A second file in the
// same second gets "-2", the next "-3". The link test is needed because exists() is false for a
// link whose target is missing.
QString stamped(const QString &path, const QString &what)
{
    const QString base = path + u'.' + what + u'-'
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString candidate = base;
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + u'-' + QString::number(n);
    return candidate;
}

} // namespace

StandinStateStore::StandinStateStore(QString folder, QString fileName, std::string program)
    : m_folder(std::move(folder))
    , m_fileName(std::move(fileName))
    , m_program(std::move(program))
{
    if (!m_folder.isEmpty())
        open();
}

void StandinStateStore::open()
{
    // Made absolute once, so a later change of the working directory does not move the store.
    m_folder = QDir(m_folder).absolutePath();
    if (std::string why = untrusted(m_folder, true); !why.empty())
        return refuse("the data folder " + m_folder.toStdString() + " is refused: " + why);
    if (!QFileInfo(m_folder).isDir() && !QFileInfo(m_folder).isSymLink()) {
        QDir().mkpath(QFileInfo(m_folder).absolutePath());
        // The parents come from mkpath, but the last folder is made with mode 0700 directly, so it
        // is never open to others, even briefly. EEXIST is let through because the check below
        // examines whatever is there.
        if (::mkdir(native(m_folder).constData(), 0700) != 0 && errno != EEXIST)
            return refuse("cannot make the data folder " + m_folder.toStdString() + ": " + std::strerror(errno));
        // Something else may have put its own folder or link there meanwhile.
        if (std::string why = untrusted(m_folder, true); !why.empty())
            return refuse("the data folder " + m_folder.toStdString() + " is refused: " + why);
    }
    // Tokens are kept here: a folder of ours made wider by hand is narrowed again.
    QFile::setPermissions(m_folder, kOwnerOnly | QFileDevice::ExeOwner);
    // A missing state file passes this check too; read() then returns with no parts loaded.
    if (std::string why = untrusted(filePath(), false); !why.empty())
        return refuse("the state file " + filePath().toStdString() + " is refused: " + why);
    read();
}

StandinStateStore::StandinStateStore() = default;
StandinStateStore::~StandinStateStore() = default;

// Clearing m_folder also empties filePath(), so callers must build their message, path included,
// before calling this.
void StandinStateStore::refuse(const std::string &why)
{
    m_refused = why;
    m_folder.clear();
    std::fprintf(stderr, "%s: %s; starting from defaults without a data folder, nothing is kept this run\n",
                 m_program.c_str(), why.c_str());
}

QString StandinStateStore::filesFolder() const
{
    if (keeps())
        return m_folder;
    // The temporary folder is made on first request and then reused; its member is mutable because
    // this method is const.
    if (!m_scratch)
        m_scratch = std::make_unique<QTemporaryDir>();
    return m_scratch->path();
}

QString StandinStateStore::filePath() const
{
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(m_fileName);
}

void StandinStateStore::read()
{
    // The result has to be tested in this order: absent is a normal first start, a problem gives
    // up the folder, and an oversized file is moved aside while the folder stays in use.
    Bytes file = readOwn(filePath(), kMaxStateBytes);
    if (!file.present)
        return;
    if (!file.problem.empty())
        return refuse("the state file " + filePath().toStdString() + " is refused: " + file.problem);
    if (file.tooLarge)
        return setAside("larger than " + std::to_string(kMaxStateBytes) + " bytes, more than this program writes");
    boost::system::error_code ec;
    auto value = boost::json::parse(file.bytes, ec);
    file.bytes = std::string();
    // Valid JSON of another type, such as an array, is set aside as well, because the parts need
    // an object to live in.
    if (!ec && value.is_object()) {
        m_parts = std::move(value.get_object());
        QFile::setPermissions(filePath(), kOwnerOnly);
        return;
    }
    setAside(ec ? ec.message() : "not a JSON object");
}

void StandinStateStore::setAside(const std::string &reason)
{
    const QString keptAs = stamped(filePath(), QStringLiteral("unreadable"));
    // A rename frees the original path, so the next put() writes a new file there and the old
    // content survives under the stamped name.
    if (::rename(native(filePath()).constData(), native(keptAs).constData()) != 0) {
        // Left in place it would be overwritten by the next save: keep nothing instead.
        std::fprintf(stderr,
                     "%s: state file %s is unreadable (%s) and could not be set aside; "
                     "nothing will be kept this run\n",
                     m_program.c_str(), qPrintable(filePath()), reason.c_str());
        // The file did not move, so keptAs is its original path. It must be recorded before
        // m_folder is cleared, as filePath() depends on it.
        m_unreadable = Unreadable{filePath().toStdString(), reason};
        m_folder.clear();
        return;
    }
    std::fprintf(stderr, "%s: state file was unreadable (%s); kept as %s, starting from defaults\n", m_program.c_str(),
                 reason.c_str(), qPrintable(keptAs));
    m_unreadable = Unreadable{keptAs.toStdString(), reason};
}

// Call this before put() or remove() touches the document, since either rewrites the file. The
// file is copied, not renamed, because its other parts are still in use.
std::string StandinStateStore::partUnreadable(std::string_view name, std::string_view why)
{
    if (!keeps()) {
        std::fprintf(stderr, "%s: the kept \"%.*s\" is unreadable (%.*s); it is ignored\n", m_program.c_str(),
                     static_cast<int>(name.size()), name.data(), static_cast<int>(why.size()), why.data());
        return {};
    }
    // One copy serves the whole run: a second bad part is reported with the same path. Copying
    // again later could catch a file already rewritten without the first bad part.
    if (m_partsKeptAs.empty()) {
        const QString keptAs = stamped(filePath(), QStringLiteral("unreadable-part"));
        // If the copy or its narrowing fails, clearing the folder stops later saves from
        // overwriting the sole record of the bad part.
        if (!QFile::copy(filePath(), keptAs) || !QFile::setPermissions(keptAs, kOwnerOnly)) {
            std::fprintf(stderr,
                         "%s: the kept \"%.*s\" is unreadable (%.*s) and the state file could not be copied aside; "
                         "nothing will be kept this run\n",
                         m_program.c_str(), static_cast<int>(name.size()), name.data(), static_cast<int>(why.size()),
                         why.data());
            m_folder.clear();
            return {};
        }
        m_partsKeptAs = keptAs.toStdString();
    }
    std::fprintf(stderr, "%s: the kept \"%.*s\" is unreadable (%.*s); it is ignored, and the state file was kept as %s\n",
                 m_program.c_str(), static_cast<int>(name.size()), name.data(), static_cast<int>(why.size()),
                 why.data(), m_partsKeptAs.c_str());
    return m_partsKeptAs;
}

// The pointer leads into m_parts, so it must not be held across a put() or remove().
const boost::json::value *StandinStateStore::part(std::string_view name) const
{
    return m_parts.if_contains(name);
}

// Memory is updated first, so part() returns the new value even when the save fails. Each call
// writes the whole document, so its cost grows with all the parts, not just this one.
void StandinStateStore::put(std::string_view name, boost::json::value value)
{
    m_parts[name] = std::move(value);
    write();
}

void StandinStateStore::remove(std::string_view name)
{
    // Removing a name that is not there leaves the file alone.
    if (m_parts.erase(name) > 0)
        write();
}

void StandinStateStore::write() const
{
    if (!keeps())
        return;
    const std::string text = encodeJson(m_parts);
    if (static_cast<qint64>(text.size()) > kMaxStateBytes) {
        // Written, it would be set aside as not ours at the next start: the last good file stays.
        std::fprintf(stderr, "%s: cannot save state: it would be larger than %lld bytes\n", m_program.c_str(),
                     static_cast<long long>(kMaxStateBytes));
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure
    // before that leaves the previous state file whole.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s: cannot save state: %s\n", m_program.c_str(), qPrintable(file.errorString()));
        return;
    }
    // The new file is narrowed before anything is written into it.
    file.setPermissions(kOwnerOnly);
    // The result is not checked here because commit() fails when an earlier write did.
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit())
        std::fprintf(stderr, "%s: cannot save state: %s\n", m_program.c_str(), qPrintable(file.errorString()));
}

std::optional<std::string> StandinStateStore::note(const QString &name) const
{
    if (!keeps())
        return std::nullopt;
    const QString path = QDir(m_folder).filePath(name);
    // Goes through the same owner, link and size checks as the state file, but a bad note is just
    // ignored and left in place, and the store keeps running.
    Bytes file = readOwn(path, kMaxNoteBytes);
    if (!file.present)
        return std::nullopt;
    if (!file.problem.empty() || file.tooLarge) {
        std::fprintf(stderr, "%s: the note %s is ignored: %s\n", m_program.c_str(), qPrintable(path),
                     file.tooLarge ? "it is too large" : file.problem.c_str());
        return std::nullopt;
    }
    return std::move(file.bytes);
}

void StandinStateStore::putNote(const QString &name, const std::string &text)
{
    if (!keeps())
        return;
    QSaveFile file(QDir(m_folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(kOwnerOnly);
    // Text beyond 4096 bytes is cut, since note() would ignore a larger file altogether: of 5000
    // bytes the first 4096 are kept.
    file.write(text.data(), static_cast<qint64>(std::min<std::size_t>(text.size(), kMaxNoteBytes)));
    if (!file.commit())
        std::fprintf(stderr, "%s: cannot save %s: %s\n", m_program.c_str(), qPrintable(name),
                     qPrintable(file.errorString()));
}

} // namespace standin
