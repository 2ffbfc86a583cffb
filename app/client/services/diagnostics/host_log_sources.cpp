/*
 * Decides which log files the engine host and its installer left behind go into a bundle, working
 * from an environment map and from file sizes and times; no log content is read.
 * resolveHostLogSources joins three groups: the host log folder, the installer's markers and the
 * host session logs. Each group has its own budget, so a large one cannot push out another. Host
 * and session files are picked by selectWithinBudget, while the installer's files are counted in a
 * fixed order. Absent places are skipped or noted, but a file that cannot be measured throws.
 */
#include "services/diagnostics/host_log_sources.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// The largest file, 256 KiB, that may use the extra quarter in selectWithinBudget.
constexpr std::int64_t kSmallFileBytes = 262'144;
// With less than 64 KiB of budget left, an installer file that doesn't fit is left out instead of
// being cut to a short tail.
constexpr std::int64_t kMinInstallerTail = 65'536;

// A missing key yields an empty string, so callers treat an unset variable and an empty one alike.
QString nonEmpty(const EnvironmentMap &environment, const char *name)
{
    return environment.value(QString::fromLatin1(name));
}

struct ListedFile
{
    QString path;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
};

/// The regular files directly in `folder`, newest first; links are not followed. None when the
/// folder cannot be listed.
std::optional<std::vector<ListedFile>> listNewestFirst(const QString &folder,
                                                       const std::function<bool(const QString &)> &accept)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    std::vector<ListedFile> files;
    // readdir returns null both at the end and on an error; errno, cleared here, is what tells
    // them apart.
    errno = 0;
    bool failed = false;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // Filtered before measuring, so a file the caller doesn't want cannot cause the throw
        // below.
        if (name == u"." || name == u".." || !accept(name))
            continue;
        const QString path = folder + u'/' + name;
        struct stat st
        {};
        // lstat describes a link itself, not its target, so the regular-file test below drops
        // links.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            // Saved first, because closedir may change errno before the message is made.
            const int error = errno;
            ::closedir(dir);
            throw std::runtime_error(
                ("could not measure " + path + ": " + QString::fromLocal8Bit(std::strerror(error))).toStdString());
        }
        if (!S_ISREG(st.st_mode))
            continue;
        // Seconds and nanoseconds become one number, so files written within the same second still
        // sort by age: 5 s and 20 ns give 5'000'000'020.
        files.push_back(
            {path, std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
    }
    failed = errno != 0;
    ::closedir(dir);
    // A listing that broke off counts as no listing; the files found so far are dropped.
    if (failed)
        return std::nullopt;
    // Equal times fall back to the path, so the choice within a budget doesn't depend on the order
    // readdir happens to give.
    std::sort(files.begin(), files.end(), [](const ListedFile &a, const ListedFile &b) {
        return a.mtimeNs != b.mtimeNs ? a.mtimeNs > b.mtimeNs : a.path < b.path;
    });
    return files;
}

std::vector<SizedFile> sized(const std::vector<ListedFile> &files)
{
    std::vector<SizedFile> out;
    for (const ListedFile &f : files)
        out.push_back({f.path, f.size});
    return out;
}

// Uses stat, so a link to a folder counts as a folder, unlike the links to files that
// listNewestFirst drops. Any error reads as false.
bool isFolder(const QString &path)
{
    struct stat st
    {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Turns the install path into one label part: "/opt/Tavolune 2/" becomes "-opt-tavolune-2-" and,
// trimmed, "opt-tavolune-2". A path with no ASCII letter or digit, such as "/", leaves nothing and
// becomes "root".
QString installRootSlug(const QString &root)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString slug = root.toLower().replace(others, QStringLiteral("-"));
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    return slug.isEmpty() ? QStringLiteral("root") : slug;
}

std::vector<LogSource> installerSources(const EnvironmentMap &environment)
{
    const QString root = nonEmpty(environment, "TAVOLUNE_INSTALL_ROOT");
    if (root.isEmpty())
        return {};
    // The order is the priority, since each file takes its share of the budget in turn; the
    // install log comes last and gets what is left.
    static const char *const markers[] = {".install-incomplete",  ".host-unhealthy",    ".host-foreign",
                                          ".host-starting",       ".no-audio",          ".gpu-undriven",
                                          "autostart-failed.txt", "install-windows.log"};
    std::vector<LogSource> out;
    std::int64_t used = 0;
    for (const char *marker : markers) {
        const QString path = root + QStringLiteral("/backend/") + QString::fromLatin1(marker);
        struct stat st
        {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            // An absent marker is normal and skipped; any other error means its size is unknown,
            // which throws.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            throw std::runtime_error(
                ("could not measure " + path + ": " + QString::fromLocal8Bit(std::strerror(errno))).toStdString());
        }
        const QString label = QStringLiteral("installer/") + installRootSlug(root);
        const std::int64_t remaining = kInstallerBudgetBytes - used;
        // If 1,000 bytes are used, 8,387,608 remain, and a larger log is cut to that length. After
        // a cut nothing remains, yet an empty marker still passes because 0 <= 0.
        if (st.st_size <= remaining) {
            out.push_back({label, path});
            used += st.st_size;
        } else if (remaining >= kMinInstallerTail) {
            out.push_back({label, path, false, remaining});
            used = kInstallerBudgetBytes;
        }
    }
    return out;
}

std::vector<LogSource> hostSessionSources(const EnvironmentMap &environment)
{
    QString folder;
    // The first folder that exists wins, even if it holds no logs; later candidates are not mixed
    // in.
    for (const QString &candidate : hostSessionDirCandidates(environment)) {
        if (isFolder(candidate)) {
            folder = candidate;
            break;
        }
    }
    if (folder.isEmpty())
        return {};
    std::vector<SizedFile> pool;
    std::vector<LogSource> setAside;
    for (const QString &kind : {QStringLiteral("tap-events"), QStringLiteral("mashup-history")}) {
        const QString sub = folder + u'/' + kind;
        std::vector<ListedFile> files;
        if (isFolder(sub)) {
            // "tap-events-1.jsonl" passes, "tap-events.jsonl" doesn't. A folder that cannot be
            // listed is treated as an empty one.
            files = listNewestFirst(sub, [&kind](const QString &name) {
                        return name.startsWith(kind + u'-') && name.endsWith(QStringLiteral(".jsonl"));
                    }).value_or(std::vector<ListedFile>{});
        }
        // With no matching file, the subfolder itself becomes a source that isn't required. It is
        // added after the selection and uses none of the budget.
        if (files.empty())
            setAside.push_back({QStringLiteral("host_session"), sub});
        for (const SizedFile &f : sized(files))
            pool.push_back(f);
    }
    std::vector<LogSource> out = selectWithinBudget(pool, kHostSessionBudgetBytes, QStringLiteral("host_session"));
    out.insert(out.end(), setAside.begin(), setAside.end());
    return out;
}

} // namespace

EnvironmentMap processEnvironment()
{
    EnvironmentMap out;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : environment.keys())
        out.insert(key, environment.value(key));
    return out;
}

// "/Users/me/Library/Containers/app.id/Data" gives "/Users/me"; a home that doesn't end in such a
// container path is returned unchanged.
std::optional<QString> macUserHome(const EnvironmentMap &environment)
{
    const QString home = nonEmpty(environment, "HOME");
    if (home.isEmpty())
        return std::nullopt;
    static const QRegularExpression container(QStringLiteral("^(.*)/Library/Containers/[^/]+/Data/?$"));
    const QRegularExpressionMatch match = container.match(home);
    return match.hasMatch() ? match.captured(1) : home;
}

// SESSION_DIR replaces only the first HOME-based folder; the one under macUserHome is still
// offered after it.
QStringList hostSessionDirCandidates(const EnvironmentMap &environment)
{
    QStringList out;
    if (const QString session = nonEmpty(environment, "SESSION_DIR"); !session.isEmpty())
        out << session;
    else if (const QString home = nonEmpty(environment, "HOME"); !home.isEmpty())
        out << home + QStringLiteral("/.local/state/tavolune/Session");
    if (const auto home = macUserHome(environment))
        out << *home + QStringLiteral("/.local/share/Tavolune/Data/Session");
    return out;
}

// With a 4 MiB budget and files of 3 MiB, 2 MiB, 1 MiB and 200 KiB, the first is taken, the second
// skipped, the third fills the budget, and the last goes into the extra quarter. The sum therefore
// stays within 1.25 times the budget.
std::vector<LogSource> selectWithinBudget(const std::vector<SizedFile> &newestFirst, std::int64_t budget,
                                          const QString &label)
{
    std::vector<LogSource> chosen;
    std::int64_t used = 0;
    std::int64_t extra = 0;
    for (const SizedFile &file : newestFirst) {
        if (chosen.empty() && file.size > budget) {
            chosen.push_back({label, file.path, false, budget});
            // Marks the budget as spent, so a later file that isn't empty can get in only through
            // the extra quarter.
            used = budget;
        } else if (chosen.empty() || used + file.size <= budget) {
            chosen.push_back({label, file.path});
            used += file.size;
        } else if (file.size <= kSmallFileBytes && extra + file.size <= budget / 4) {
            chosen.push_back({label, file.path});
            extra += file.size;
        }
    }
    return chosen;
}

// `maxTotalBytes` bounds only the host folder, and the extra quarter comes on top. With the
// defaults the measured files reach at most 12.5 MiB for the host, 8 MiB for the installer and 5
// MiB for the session logs.
std::vector<LogSource> resolveHostLogSources(const EnvironmentMap &environment, std::int64_t maxTotalBytes)
{
    std::vector<LogSource> out;
    QString hostFolder = nonEmpty(environment, "TAVOLUNE_LOG_DIR");
    if (hostFolder.isEmpty()) {
        if (const auto home = macUserHome(environment))
            hostFolder = *home + QStringLiteral("/.local/share/Tavolune/Logs");
    }
    // With neither TAVOLUNE_LOG_DIR nor HOME there is no folder to name, so not even a note is
    // added.
    if (!hostFolder.isEmpty()) {
        const auto files = isFolder(hostFolder) ? listNewestFirst(hostFolder, [](const QString &) { return true; })
                                                : std::nullopt;
        // An empty folder is still a list and adds nothing; only a missing or unlistable one gets
        // the uncollected entry.
        if (files) {
            for (LogSource &source : selectWithinBudget(sized(*files), maxTotalBytes, QStringLiteral("host")))
                out.push_back(std::move(source));
        } else {
            out.push_back({QStringLiteral("host"), hostFolder, false, std::nullopt,
                           QStringLiteral("not found or not readable (the Mac app's sandbox may hide it)"), true});
        }
    }
    for (LogSource &source : installerSources(environment))
        out.push_back(std::move(source));
    for (LogSource &source : hostSessionSources(environment))
        out.push_back(std::move(source));
    return out;
}
