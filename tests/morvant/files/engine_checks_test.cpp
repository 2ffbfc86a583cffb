/*
 * Covers two checks around an engine's start: finding the line by which an engine says another
 * instance blocks it, and telling which ports still answer. The marker is tested first on bytes in
 * memory, then through a log file read from an offset, so that lines of an earlier run aren't
 * taken for the current one. The port test uses real local sockets.
 */
#include "core/engine/port_probe.h"
#include "core/engine/single_instance_marker.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SingleInstanceMarker, TheFirstMarkerLineDecides)
{
    using B = SingleInstanceBlock;
    struct Case
    {
        const char *name;
        std::string bytes;
        std::optional<B> block;
    };
    // Two empty answers differ: std::nullopt means no marker line, while B{std::nullopt} means a
    // marker whose holder isn't known. The last holder_pid token counts even when it is invalid,
    // so "5" followed by "x" gives no pid and doesn't fall back to 5. 2147483648 is one above the
    // largest signed 32-bit number and gives no pid instead of a wrapped one.
    const std::vector<Case> cases = {
        {"none", "starting\nlistening 6789\n", std::nullopt},
        {"second line, later marker ignored",
         "booting\nAPP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=4242 lock=/tmp/x\nAPP_SERVER_SINGLE_INSTANCE_BLOCKED "
         "holder_pid=1\n",
         B{4242}},
        {"bare value", "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=\n", B{std::nullopt}},
        {"letters", "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=12ab\n", B{std::nullopt}},
        {"last token wins", "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=5 holder_pid=6\n", B{6}},
        {"last token invalid", "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=5 holder_pid=x\n", B{std::nullopt}},
        {"CR LF", "APP_SERVER_SINGLE_INSTANCE_BLOCKED  holder_pid=77\r\n", B{77}},
        {"signs", "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=+8\n", B{8}},
        {"double sign", "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=+-8\n", B{std::nullopt}},
        {"beyond 32 bits", "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=2147483648\n", B{std::nullopt}},
        {"no token, no line feed", "APP_SERVER_SINGLE_INSTANCE_BLOCKED", B{std::nullopt}},
        {"not at the start", "x APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=1\n", std::nullopt},
        {"invalid UTF-8 around", "\xFF\xFE\nAPP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=9 \xC3\n", B{9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SingleInstanceMarker::find(c.bytes), c.block);
    }
}

TEST(SingleInstanceMarker, ScanReadsOnlyWhatFollowsTheOffset)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("engine-stdout.log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray earlier = "APP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=1\n";
    file.write(earlier);
    // The file stays open for writing while scan() reads it by path, so the buffered bytes have to
    // be flushed first.
    file.flush();
    const std::string log = path.toStdString();
    EXPECT_EQ(SingleInstanceMarker::scan(log, 0), SingleInstanceBlock{1});
    // The offset is the length of the first line, 48 bytes, so the scan starts right behind the
    // marker for pid 1.
    EXPECT_EQ(SingleInstanceMarker::scan(log, static_cast<std::uint64_t>(earlier.size())), std::nullopt);
    file.write("listening\nAPP_SERVER_SINGLE_INSTANCE_BLOCKED holder_pid=2\n");
    file.flush();
    EXPECT_EQ(SingleInstanceMarker::scan(log, static_cast<std::uint64_t>(earlier.size())), SingleInstanceBlock{2});
    // An offset of 1048576 lies far beyond the end. That and a missing file both read as no
    // marker.
    EXPECT_EQ(SingleInstanceMarker::scan(log, 1u << 20), std::nullopt);
    EXPECT_EQ(SingleInstanceMarker::scan(dir.filePath(QStringLiteral("missing.log")).toStdString(), 0), std::nullopt);
}

TEST(PortProbe, ReportsThePortsThatStillAnswer)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    // Listening and closing again yields a port number on which nothing answers any more.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int freePort = closed.serverPort();
    closed.close();
    const int busy = listening.serverPort();

    EXPECT_TRUE(PortProbe::answers(busy));
    EXPECT_FALSE(PortProbe::answers(freePort));
    EXPECT_EQ(PortProbe::waitFree({freePort}, 30, 0.25), std::vector<int>{});
    // A listener that never goes away is reported once the time is up, in the given order.
    EXPECT_EQ(PortProbe::waitFree({freePort, busy}, 0, 0.01), std::vector<int>{busy});
    // With no ports to wait for, the list is empty even though no time is allowed.
    EXPECT_EQ(PortProbe::waitFree({}, 0, 0.01), std::vector<int>{});
}
