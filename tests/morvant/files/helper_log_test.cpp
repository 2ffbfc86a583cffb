#include "core/files/helper_log.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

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
        HelperLog first(path.toStdString(), false);
        ASSERT_FALSE(first.openError());
        first.info("from an earlier process");
    }
    HelperLog log(path.toStdString(), false);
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
    ASSERT_EQ(lines.size(), 801);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" INFO from an earlier process")));
    const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO writer [0-3]|ERROR x{3000})$)"));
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
    EXPECT_FALSE(log.moveIfDeleted(target.toStdString()));
    EXPECT_FALSE(QFile::exists(target));
    ASSERT_TRUE(QFile::remove(path));
    log.info("into the deleted file");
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
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    HelperLog log(dir.filePath(QStringLiteral("file/Logs/morvant.log")).toStdString(), false);
    EXPECT_TRUE(log.openError());
    log.error("still fine");
}
