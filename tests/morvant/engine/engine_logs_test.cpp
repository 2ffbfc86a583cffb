/*
 * Checks that rotating a log moves it to the same path with ".previous" added and replaces the
 * generation kept there. The steps build on one another: no file, a first run, then a second run.
 */
#include "core/engine/engine_logs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that can't be opened gives "(none)", which a failed comparison shows apart from an empty
// file.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

TEST(EngineLogs, RotationKeepsExactlyOneEarlierGeneration)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Logs/engine-stdout.log"));
    // No file yet: the folder is made and nothing moves.
    EXPECT_EQ(EngineLogs::rotate(log.toStdString()), std::nullopt);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("Logs"))).exists());
    EXPECT_FALSE(QFile::exists(log + ".previous"));

    write(log, "first run\n");
    EXPECT_EQ(EngineLogs::rotate(log.toStdString()), std::nullopt);
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_EQ(read(log + ".previous"), "first run\n");

    write(log, "second run\n");
    EXPECT_EQ(EngineLogs::rotate(log.toStdString()), std::nullopt);
    EXPECT_EQ(read(log + ".previous"), "second run\n");
    // The first run's text is gone and no new log was made, so the single file is the second
    // run's.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Logs"))).entryList(QDir::Files).size(), 1);
}
