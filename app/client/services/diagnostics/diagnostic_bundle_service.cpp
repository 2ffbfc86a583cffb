/*
 * Collects log files into one zip with a manifest, planning everything before it writes.
 * buildDiagnosticBundle() examines each source, checks the member names, measures the files and
 * confirms that the layout fits; only then does it create the private folder and stream the
 * members. plannedLength() and writeMember() apply the same tail rule to the same measured size
 * and must change together, or the checked layout no longer matches the written one.
 * DiagnosticBundleService::build() puts the request together and runs it on the calling thread or
 * on a worker. Refused content throws DiagnosticBundleException, file system trouble a plain
 * std::runtime_error.
 */
#include "services/diagnostics/diagnostic_bundle_service.h"

#include "kit/clock.h"
#include "kit/log/app_log_sink.h"
#include "kit/log/iso_time.h"
#include "kit/stored_zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <qcoro/qcorothread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The error number is a parameter because building the text could change errno.
[[noreturn]] void failFileSystem(const QString &what, const QString &path, int error)
{
    throw std::runtime_error(
        (what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)))
            .toStdString());
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

/// Every regular file under `folder`, recursively; links are neither followed nor taken.
/// Returns the error number of the first folder that could not be listed, or 0.
int listFilesRecursively(const QString &folder, QStringList &out)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return errno;
    QStringList names;
    // readdir() returns null both at the end and on failure, and only errno tells them apart. It
    // is cleared before the loop and saved before closedir(), which may overwrite it.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names << name;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError)
        return readError;
    // readdir() gives no fixed order, so sorting keeps manifest and zip order stable. The folder
    // is already closed here, so deep trees do not pile up open handles.
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const QString child = joinPath(folder, name);
        struct stat st
        {};
        // lstat() describes a link itself, so a link matches neither branch below and a link cycle
        // cannot trap the recursion. An entry that vanished after the listing ends the whole walk
        // with its error.
        if (::lstat(QFile::encodeName(child).constData(), &st) != 0)
            return errno;
        if (S_ISDIR(st.st_mode)) {
            if (const int error = listFilesRecursively(child, out))
                return error;
        } else if (S_ISREG(st.st_mode)) {
            out << child;
        }
    }
    return 0;
}

// A backslash is an ordinary file-name character here, yet a zip reader on the receiving side may
// take it as a separator: a member like "x/..\..\y" would unpack outside its folder.
bool isUnsafeMemberName(const QString &name)
{
    // Works on a copy, as replace() changes the string in place. "app/..\x" splits into "app",
    // ".." and "x" and is refused; a leading, trailing or doubled slash gives an empty segment and
    // is refused too.
    const QStringList segments = QString(name).replace(u'\\', u'/').split(u'/');
    return std::any_of(segments.begin(), segments.end(),
                       [](const QString &s) { return s.isEmpty() || s == u"." || s == u".."; });
}

struct PlannedMember
{
    QString name;
    QString path;
    // Limit in bytes for marker and tail together; without a value the file is taken whole.
    std::optional<std::int64_t> cap;
    // Measured once while planning. Manifest, layout check and writing all rely on this number,
    // even if the file changes later.
    std::int64_t size = 0;
};

std::int64_t fileSizeOf(const QString &path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        failFileSystem(QStringLiteral("could not measure"), path, errno);
    return st.st_size;
}

/// The bytes of the member and its manifest suffix, by the tail rule.
std::int64_t plannedLength(const PlannedMember &m, QString *suffix)
{
    // A file of exactly the cap is still taken whole.
    if (!m.cap || m.size <= *m.cap) {
        if (suffix)
            suffix->clear();
        return m.size;
    }
    const std::int64_t cap = *m.cap;
    // The marker's length depends on the digits it prints, so it is first measured with the cap,
    // which has at least as many digits as the kept count. If that gives 300 bytes for a cap of
    // 1000, 700 bytes are kept and the final marker is one digit shorter: 299 + 700 = 999, within
    // the cap.
    const std::int64_t markerBytes = truncationMarkerFor(m.size, cap).size();
    // With no room for even one byte of the tail, the marker goes in alone and may itself be
    // longer than the cap.
    if (cap - markerBytes < 1) {
        if (suffix)
            *suffix = QStringLiteral(" (TRUNCATED: header only, %1 bytes)").arg(m.size);
        return markerBytes;
    }
    const std::int64_t kept = cap - markerBytes;
    if (suffix)
        *suffix = QStringLiteral(" (TRUNCATED: kept the last %1 of %2 bytes)").arg(kept).arg(m.size);
    return truncationMarkerFor(m.size, kept).size() + kept;
}

[[noreturn]] void failRead(const PlannedMember &m, const QFile &file)
{
    throw std::runtime_error(("could not read " + m.path + ": " + file.errorString()).toStdString());
}

/// Streams the member into the zip by the tail rule, a piece at a time: a bundle is many times the
/// size a worker should hold. A whole file is read up to the length measured for the manifest, so a
/// log that grows meanwhile does not outrun the layout that was checked.
bool writeMember(StoredZipWriter &zip, const PlannedMember &m)
{
    constexpr std::int64_t kPiece = 1 << 20;
    QFile file(m.path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        failRead(m, file);
    // Trouble with the source file throws, while a failed write to the zip returns false, so that
    // the caller can report the output file's own error.
    if (!zip.beginMember(m.name.toUtf8()))
        return false;
    std::int64_t left = m.size;
    if (m.cap && m.size > *m.cap) {
        const std::int64_t cap = *m.cap;
        const QByteArray marker = truncationMarkerFor(m.size, cap);
        // Same case as in plannedLength(): the marker printed with the cap is the whole member.
        if (cap - marker.size() < 1)
            return zip.append(marker) && zip.endMember();
        left = cap - marker.size();
        if (!zip.append(truncationMarkerFor(m.size, left)))
            return false;
        // Counted from the measured size, not the present end: 700 bytes of a 5000-byte file start
        // at 4300 even if the log has grown since.
        if (!file.seek(m.size - left))
            failRead(m, file);
    }
    QByteArray piece(qsizetype(std::min(left, kPiece)), Qt::Uninitialized);
    while (left > 0) {
        // The request never exceeds what is left, so bytes appended after measuring stay out.
        const qint64 got = file.read(piece.data(), std::min<std::int64_t>(left, piece.size()));
        if (got < 0)
            failRead(m, file);
        if (got == 0)
            break; // cut short since it was measured: the member ends here
        if (!zip.append(QByteArrayView(piece.constData(), got)))
            return false;
        left -= got;
    }
    return zip.endMember();
}

QString notePart(const LogSource &source)
{
    return source.note ? QStringLiteral(": ") + *source.note : QString();
}

/// Makes the folder this user's own (0700) and refuses one that is a link, another user's, or open
/// to others.
void preparePrivateFolder(const QString &folder)
{
    const QFileInfo info(folder);
    // Creates the parents only; the folder itself is made by mkdir() below, so that it gets mode
    // 0700 from the start. If the parents could not be made, that call fails and reports it.
    QDir().mkpath(info.absolutePath());
    const QByteArray encoded = QFile::encodeName(folder);
    // An existing folder is accepted here and judged below like a new one; its mode is never
    // changed.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        failFileSystem(QStringLiteral("could not create"), folder, errno);
    struct stat st
    {};
    if (::lstat(encoded.constData(), &st) != 0)
        failFileSystem(QStringLiteral("could not inspect"), folder, errno);
    // The mask also covers the set-id and sticky bits, so 01700 is refused just like 0750.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        throw std::runtime_error(
            ("refusing to write diagnostics into " + folder + ": not a private folder of this user").toStdString());
}

} // namespace

DiagnosticBundleException::DiagnosticBundleException(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{}

// Judges only the last segment, in lower case and with backslashes read as separators:
// "app\Song.WAV" becomes "song.wav" and is refused. Returns the reason instead of throwing; none
// means the name may go in.
std::optional<QString> uploadNameViolation(const QString &name)
{
    const QString segment = QString(name).replace(u'\\', u'/').section(u'/', -1).toLower();
    // The last dot decides: "a.wav.txt" counts as ".txt", and a file named just ".lrc" has that as
    // its extension.
    const qsizetype dot = segment.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : segment.mid(dot);
    static const QStringList audio{".wav", ".flac", ".mp3", ".ogg", ".m4a", ".aiff", ".opus", ".webm"};
    static const QStringList lyricText{".txt", ".json", ".srt"};
    if (audio.contains(extension))
        return QStringLiteral("audio-extension name not permitted in a diagnostic bundle: ") + name;
    if (extension == u".lrc")
        return QStringLiteral("lyric file (.lrc) not permitted in a diagnostic bundle: ") + name;
    if (segment.contains(u"lyric") && lyricText.contains(extension))
        return QStringLiteral("lyric-bearing text file not permitted in a diagnostic bundle: ") + name;
    return std::nullopt;
}

// Callers need the size of the encoded bytes, not of the text: the dash takes three bytes in
// UTF-8, and the length varies with the digits of both numbers.
QByteArray truncationMarkerFor(std::int64_t size, std::int64_t kept)
{
    return QStringLiteral("[diagnostic-bundle] TRUNCATED — this file is %1 bytes; the LAST %2 bytes follow. The "
                          "head was dropped to fit the bundle budget; the full file is still on the host, and an "
                          "earlier segment of this instance (if any) is named in its roll-forward header.\n")
        .arg(size)
        .arg(kept)
        .toUtf8();
}

QString diagnosticZipFileNameAt(std::int64_t epochMs)
{
    return QStringLiteral("tavolune-diagnostics-%1.zip").arg(epochMs);
}

// The user id keeps users of a shared temporary folder apart, as preparePrivateFolder() refuses a
// folder owned by someone else.
QString defaultDiagnosticsOutputDirectory()
{
    return joinPath(QDir::tempPath(), QStringLiteral("tavolune-%1").arg(::geteuid()));
}

DiagnosticBundleResult buildDiagnosticBundle(const DiagnosticBundleRequest &request)
{
    QStringList manifest{QStringLiteral("Tavolune diagnostic bundle"),
                         QStringLiteral("generated: ") + request.generatedAt, QString(), QStringLiteral("sources:")};
    std::vector<PlannedMember> planned;
    // A required source with nothing in it yet (the engine event log of a session in which nothing
    // notable happened) does not hold back the logs beside it: only a bundle without any file is
    // refused, with the first such source's reason.
    std::optional<QString> unmetRequirement;

    for (const LogSource &source : request.sources) {
        const QString head = QStringLiteral("  - ") + source.label + QStringLiteral(": ");
        // The path is not touched and `required` is not looked at; the source only gets its
        // manifest line.
        if (source.uncollected) {
            manifest << head + QStringLiteral("UNCOLLECTED (") + source.path + u')' + notePart(source);
            continue;
        }
        struct stat st
        {};
        // stat() follows links, so a source may itself be a link, unlike the entries found inside
        // a folder. Every failure counts as missing, also one for lack of permission.
        if (::stat(QFile::encodeName(source.path).constData(), &st) != 0) {
            if (source.required && !unmetRequirement)
                unmetRequirement = QStringLiteral("required log source \"%1\" missing at %2 — cannot build a "
                                                  "meaningful diagnostic bundle")
                                       .arg(source.label, source.path);
            manifest << head + QStringLiteral("MISSING (") + source.path + u')' + notePart(source);
            continue;
        }
        std::vector<std::pair<QString, QString>> members; // name, path
        if (S_ISDIR(st.st_mode)) {
            QStringList files;
            // A required folder that cannot be listed fails the build at once, unlike a missing
            // one. For an optional source the files found before the error are dropped with the
            // local list.
            if (const int error = listFilesRecursively(source.path, files)) {
                if (source.required)
                    failFileSystem(QStringLiteral("could not list"), source.path, error);
                manifest << head + QStringLiteral("UNREADABLE (") + source.path + QStringLiteral(": ")
                                + QString::fromLocal8Bit(std::strerror(error)) + u')';
                continue;
            }
            if (source.required && files.isEmpty() && !unmetRequirement)
                unmetRequirement = QStringLiteral("required log source \"%1\" at %2 contains no files — refusing to "
                                                  "ship an empty diagnostic bundle")
                                       .arg(source.label, source.path);
            for (const QString &file : files) {
                // With label "app_log" and source "/d/app_log", the file "/d/app_log/a/b.txt"
                // leaves "/a/b.txt" and becomes "app_log/a/b.txt". If the source path ends in a
                // slash, the remainder has none in front and one is added.
                const QString relative = file.mid(source.path.size()).replace(u'\\', u'/');
                members.emplace_back(
                    source.label + (relative.startsWith(u'/') ? QString() : QStringLiteral("/")) + relative, file);
            }
        } else {
            members.emplace_back(source.label + u'/' + source.path.section(u'/', -1), source.path);
        }

        QStringList fileLines;
        for (const auto &[name, path] : members) {
            // One refused name stops the whole bundle rather than leaving out that file. Nothing
            // has been written at this point.
            if (auto violation = uploadNameViolation(name))
                throw DiagnosticBundleException(*violation);
            if (isUnsafeMemberName(name))
                throw DiagnosticBundleException(QStringLiteral("unsafe member name in a diagnostic bundle: ") + name);
            // The cap applies to each file by itself, not to the source's total.
            PlannedMember member{name, path, source.byteCap, fileSizeOf(path)};
            QString suffix;
            // Called for the suffix only; the length is computed again for the layout check.
            plannedLength(member, &suffix);
            fileLines << QStringLiteral("      ") + name + suffix;
            planned.push_back(std::move(member));
        }
        QString line = head + QString::number(members.size()) + QStringLiteral(" file(s) from ") + source.path;
        if (members.empty())
            line += notePart(source);
        manifest << line << fileLines;
    }

    if (unmetRequirement && planned.empty())
        throw DiagnosticBundleException(*unmetRequirement);

    const QByteArray manifestBytes = manifest.join(u'\n').toUtf8();
    // Names are measured in UTF-8 bytes, the form in which writeMember() passes them to the zip.
    // The manifest is a member too and must be counted.
    std::vector<StoredZipMemberSize> sizes{
        {std::uint64_t(qstrlen("MANIFEST.txt")), std::uint64_t(manifestBytes.size())}};
    for (const PlannedMember &m : planned)
        sizes.push_back({std::uint64_t(m.name.toUtf8().size()), std::uint64_t(plannedLength(m, nullptr))});
    // Checked before the disk is touched, so a bundle that is too large leaves neither folder nor
    // file behind.
    try {
        checkStoredZipFits(sizes);
    } catch (const StoredZipTooLarge &e) {
        throw DiagnosticBundleException(QString::fromStdString(e.what()));
    }

    preparePrivateFolder(request.outputDirectory);
    const QString path = joinPath(request.outputDirectory, request.zipFileName);
    // Exclusive and without following links: a name planted in advance is never written through.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    // An existing file of that name also ends here, because O_EXCL makes open() fail instead of
    // reusing it.
    if (fd < 0)
        failFileSystem(QStringLiteral("could not create"), path, errno);
    QFile out;
    // AutoCloseHandle gives the descriptor to `out`, so closing the QFile closes it as well.
    bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    // Removes only a file this call created, since the exclusive open has succeeded by now.
    const auto discard = [&] {
        out.close();
        QFile::remove(path);
    };
    try {
        StoredZipWriter zip(out);
        written = written && zip.beginMember(QByteArrayLiteral("MANIFEST.txt")) && zip.append(manifestBytes)
                  && zip.endMember();
        // Members follow in manifest order, and the first failed write ends the loop.
        for (std::size_t i = 0; written && i < planned.size(); ++i)
            written = writeMember(zip, planned[i]);
        // The flush brings out errors still hidden in the buffer, such as a full disk, before
        // success is reported.
        written = written && zip.finish() && out.flush();
    } catch (const StoredZipTooLarge &e) {
        discard();
        throw DiagnosticBundleException(QString::fromStdString(e.what()));
    } catch (...) {
        // Read failures thrown by writeMember() arrive here, so a half-written zip is not left
        // behind.
        discard();
        throw;
    }
    // Taken before discard(), because closing the file resets its error string.
    const QString error = out.errorString();
    if (!written) {
        discard();
        throw std::runtime_error(("could not write " + path + ": " + error).toStdString());
    }
    out.close();
    return {path};
}

DiagnosticBundleService::DiagnosticBundleService(Clock &clock)
    : appSupportDirectoryFactory(defaultAppSupportDirectory)
    , outputDirectoryFactory(defaultDiagnosticsOutputDirectory)
    , m_clock(clock)
{}

QString DiagnosticBundleService::newZipFileName() const
{
    return diagnosticZipFileNameAt(m_clock.nowMs());
}

// The parameters are taken by value and so live in the coroutine's frame, where they survive the
// suspension below.
QCoro::Task<DiagnosticBundleResult> DiagnosticBundleService::build(std::vector<LogSource> extraSources,
                                                                   bool engineLogRequired,
                                                                   std::optional<QString> zipFileName)
{
    const QString support = appSupportDirectoryFactory();
    DiagnosticBundleRequest request;
    LogSource engineLog{QStringLiteral("app"), joinPath(support, QStringLiteral("engine_event_log")),
                        engineLogRequired};
    // Shown in the manifest when the folder is missing or holds no files.
    engineLog.note = QStringLiteral("the engine has not logged anything on this device yet");
    request.sources.push_back(std::move(engineLog));
    request.sources.push_back({QStringLiteral("app_log"), joinPath(support, QStringLiteral("app_log"))});
    for (LogSource &source : extraSources)
        request.sources.push_back(std::move(source));
    request.outputDirectory = outputDirectoryFactory();
    // One clock reading serves both the generated file name and the manifest's time, so the two
    // agree.
    const WallTime now = m_clock.now();
    request.zipFileName
        = zipFileName ? *zipFileName
                      : diagnosticZipFileNameAt(
                          std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    request.generatedAt = formatIsoUtc(now);

    // Runs the blocking file work on the calling thread, and its exceptions reach the awaiting
    // caller directly.
    if (!runInIsolate)
        co_return buildDiagnosticBundle(request);

    // Shared by the worker and this coroutine. An exception must not leave the thread's function,
    // so it is stored here and rethrown once the thread has finished; the pair is not read before
    // that.
    auto outcome = std::make_shared<std::pair<DiagnosticBundleResult, std::exception_ptr>>();
    std::unique_ptr<QThread> worker(QThread::create([request = std::move(request), outcome] {
        try {
            outcome->first = buildDiagnosticBundle(request);
        } catch (...) {
            outcome->second = std::current_exception();
        }
    }));
    worker->start();
    co_await qCoro(worker.get()).waitForFinished();
    if (outcome->second)
        std::rethrow_exception(outcome->second);
    co_return outcome->first;
}
