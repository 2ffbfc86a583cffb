/*
 * Checks that the log writes whole, timestamped lines from several threads, survives a file that
 * can't be opened, moves to another path once its file is deleted, and stays within a size by
 * keeping one ".previous" file. The tests read the files back and match each line against a
 * pattern, so a torn or mixed line fails. Line counts are exact where no size is given; with a
 * size, older lines may be lost.
 */
#include "core/files/helper_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The text ends in a line feed, and skipping empty parts drops the piece after it, so the size
// equals the number of log lines. A file that can't be opened gives an empty list.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(HelperLog, AppendsTimestampedLinesAndNeverInterleavesThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Logs/deeper/morvant.log"));
    {
        // The scope closes this log before the next one opens the same path, so its line survives
        // only if opening appends.
        HelperLog first(path.toStdString(), false);
        ASSERT_FALSE(first.openError());
        first.info("from an earlier process");
    }
    HelperLog log(path.toStdString(), false);
    // Long lines make it more likely that unguarded writes would mix. Odd turns write this text as
    // an error, even turns a short info line.
    const std::string longText(3000, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, &longText, t] {
            for (int i = 0; i < 200; ++i)
                (i % 2 ? log.error(longText) : log.info("writer " + std::to_string(t)));
        });
    for (auto &w : writers)
        w.join();
    const QStringList lines = linesOf(path);
    // Four writers with 200 lines each, plus the line of the earlier log.
    ASSERT_EQ(lines.size(), 801);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" INFO from an earlier process")));
    const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO writer [0-3]|ERROR x{3000})$)"));
    // The first line is skipped because its text doesn't fit the pattern; it was checked above.
    for (const QString &line : lines.mid(1))
        ASSERT_TRUE(shape.match(line).hasMatch()) << line.left(120).toStdString();
}

TEST(HelperLog, GoesOnInAnotherFileOnlyOnceTheFileIsGone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("morvant.log"));
    const QString target = dir.filePath(QStringLiteral("moved.log"));
    HelperLog log(path.toStdString(), false);
    log.info("one");
    // While the file is still there the move is refused, and the target isn't created either.
    EXPECT_FALSE(log.moveIfDeleted(target.toStdString()));
    EXPECT_FALSE(QFile::exists(target));
    ASSERT_TRUE(QFile::remove(path));
    // The log still holds the deleted file open, so this line goes there and is lost. That is why
    // the moved file has a single line.
    log.info("into the deleted file");
    // A target whose folder is missing makes the move fail, and the log must still be able to move
    // on the next attempt.
    EXPECT_FALSE(log.moveIfDeleted(dir.filePath(QStringLiteral("no/such/folder/x.log")).toStdString()));
    ASSERT_TRUE(log.moveIfDeleted(target.toStdString()));
    log.info("two");
    EXPECT_EQ(log.currentPath(), target.toStdString());
    const QStringList moved = linesOf(target);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_TRUE(moved.front().endsWith(QStringLiteral(" INFO two")));
}

TEST(HelperLog, AFileThatCannotBeOpenedIsReportedNotFatal)
{
    QTemporaryDir dir;
    // A plain file stands where the log's path needs a folder, so the folder can't be made.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    HelperLog log(dir.filePath(QStringLiteral("file/Logs/morvant.log")).toStdString(), false);
    EXPECT_TRUE(log.openError());
    log.error("still fine");
}

// What others send the supervisor can add lines without end: the file stays within its size, with
// the one generation before it, whatever was there and however many threads write.
TEST(HelperLog, KeepsItsFileWithinItsSizeAndOneEarlierGeneration)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Logs/morvant.log"));
    const QString previous = path + QStringLiteral(".previous");
    constexpr std::uint64_t kSize = 2000;
    {
        HelperLog earlier(path.toStdString(), false);
        earlier.info(std::string(3000, 'e')); // an earlier process left more than the size
    }
    // A generation from earlier is already there and has to be replaced, not kept or added to.
    QFile stale(previous);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("an older generation\n");
    stale.close();

    // The file is already over the limit when this log opens it. The 1200 lines take at least 46
    // bytes each, some 55000 in total against 2000 per file, so the log rotates many times while
    // four threads write.
    HelperLog log(path.toStdString(), false, kSize);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 300; ++i)
                log.info("writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto &w : writers)
        w.join();
    // Written after the writers have ended, so it must be the last line of the current file,
    // whatever order the threads ran in.
    log.info("the last line");

    const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO (writer [0-3] line \d+|the last line)$)"));
    // The pattern matches neither the 3000 letters nor the older generation's text, so a match on
    // each line also proves that both are gone.
    for (const QString &file : {path, previous}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_LE(QFileInfo(file).size(), static_cast<qint64>(kSize));
        const QStringList lines = linesOf(file);
        EXPECT_FALSE(lines.isEmpty());
        for (const QString &line : lines)
            EXPECT_TRUE(shape.match(line).hasMatch()) << line.left(120).toStdString();
    }
    EXPECT_TRUE(linesOf(path).back().endsWith(QStringLiteral(" INFO the last line")));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Logs"))).entryList(QDir::Files),
              (QStringList{QStringLiteral("morvant.log"), QStringLiteral("morvant.log.previous")}));
}

// Once an uninstall removed the log, reaching the size makes no file there again; the log goes on
// where it is moved, and keeps that file within the size too.
TEST(HelperLog, ARemovedFileIsNotMadeAgainWhenTheSizeIsReached)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Logs/morvant.log"));
    HelperLog log(path.toStdString(), false, 500);
    log.info("first");
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("Logs"))).removeRecursively());
    // At 54 bytes or more a line, these 50 lines pass the size of 500 several times over, so a
    // rotation that recreated the path would bring the folder back.
    for (int i = 0; i < 50; ++i)
        log.info("into the removed file " + std::to_string(i));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Logs"))));

    const QString moved = dir.filePath(QStringLiteral("moved.log"));
    ASSERT_TRUE(log.moveIfDeleted(moved.toStdString()));
    // These lines pass the size again, now at the new path, so the earlier generation appears
    // beside moved.log and not in the removed folder.
    for (int i = 0; i < 50; ++i)
        log.info("after the move " + std::to_string(i));
    EXPECT_LE(QFileInfo(moved).size(), 500);
    EXPECT_TRUE(QFileInfo::exists(moved + QStringLiteral(".previous")));
    EXPECT_TRUE(linesOf(moved).back().endsWith(QStringLiteral(" INFO after the move 49")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Logs"))));
}
