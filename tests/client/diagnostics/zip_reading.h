/*
 * Parses a zip of uncompressed members from its end: the end record gives the directory, and each
 * directory entry leads to a local header and its data. Broken fields are reported as test
 * failures, and parsing stops early only where reading on would leave the buffer. It accepts just
 * the plain layout these tests expect, without archive comment, extra fields or entry comments.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <zlib.h>

// A reader of stored zips written independently of the writer, so that a layout fault shows up as
// a mismatch here and in a standard reader.
struct ReadMember
{
    QString name;
    QByteArray data;
};

// Each byte goes through an unsigned type first, because char may be signed and a byte above 127
// would spread its sign over the upper bits. The caller has to make sure that four bytes exist at
// this position.
inline std::uint32_t le32(const QByteArray &b, qsizetype at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8
           | std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
inline std::uint16_t le16(const QByteArray &b, qsizetype at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

/// The members of the zip, each checked against its local header and zlib's CRC-32.
inline std::vector<ReadMember> readStoredZip(const QByteArray &zip)
{
    std::vector<ReadMember> out;
    // 22 bytes is the size of an end record without a comment, and thus of the smallest possible
    // zip.
    if (zip.size() < 22) {
        ADD_FAILURE() << "too short for a zip";
        return out;
    }
    const qsizetype end = zip.size() - 22;
    EXPECT_EQ(le32(zip, end), 0x06054b50u);
    const std::uint16_t count = le16(zip, end + 10);
    // The count for this disk and the total count agree in an archive that is not split.
    EXPECT_EQ(le16(zip, end + 8), count);
    const std::uint32_t directorySize = le32(zip, end + 12);
    qsizetype at = le32(zip, end + 16);
    // The directory has to end exactly where the end record begins, which rules out gaps and a
    // wrong offset.
    EXPECT_EQ(at + directorySize, std::uint64_t(end));
    for (int i = 0; i < count; ++i) {
        if (at + 46 > end) {
            ADD_FAILURE() << "central directory entry " << i << " runs past the end record";
            return out;
        }
        EXPECT_EQ(le32(zip, at), 0x02014b50u);
        // The only flag set is the one for UTF-8 names. Sizes and checksum are therefore in the
        // local header and not in a descriptor behind the data.
        EXPECT_EQ(le16(zip, at + 8), 0x0800);
        EXPECT_EQ(le16(zip, at + 10), 0) << "stored";
        const std::uint32_t crc = le32(zip, at + 16);
        const std::uint32_t size = le32(zip, at + 20);
        const std::uint16_t nameLength = le16(zip, at + 28);
        const std::uint32_t local = le32(zip, at + 42);
        const QByteArray name = zip.mid(at + 46, nameLength);
        // The sum is done in the wider type, so large 32-bit fields cannot wrap around and pass.
        // It also covers the 30 bytes of the local header read next.
        if (qsizetype(local) + 30 + nameLength + qsizetype(size) > zip.size()) {
            ADD_FAILURE() << "member " << name.toStdString() << " runs past the file";
            return out;
        }
        EXPECT_EQ(le32(zip, local), 0x04034b50u);
        EXPECT_EQ(le32(zip, local + 14), crc);
        EXPECT_EQ(le32(zip, local + 18), size);
        EXPECT_EQ(zip.mid(local + 30, le16(zip, local + 26)), name);
        // The data follows the name directly. An extra field in between would shift it and show up
        // as a checksum mismatch.
        const QByteArray data = zip.mid(local + 30 + nameLength, size);
        EXPECT_EQ(crc, std::uint32_t(::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))))
            << name.toStdString();
        out.push_back({QString::fromUtf8(name), data});
        at += 46 + nameLength;
    }
    return out;
}

inline std::vector<ReadMember> readStoredZipFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    return readStoredZip(file.readAll());
}

/// Whether a standard zip reader finds the archive sound.
inline bool unzipTestPasses(const QString &path, QString *output = nullptr)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    // This also returns false when unzip cannot be started, so a machine without the program fails
    // the check.
    if (!unzip.waitForFinished(60000))
        return false;
    if (output)
        *output = QString::fromUtf8(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
}
