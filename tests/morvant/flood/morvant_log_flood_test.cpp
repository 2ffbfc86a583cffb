// The real supervisor on free loopback ports, flooded with what any web page the user opens can
// send its control port: requests without the helper header, each with an 8 KB path. Its log keeps
// within the size it is given, every line keeps its form, and the client's own status polls are
// answered all along.

#include "kit/clock.h"
#include "services/morvant/morvant_client.h"

#include "morvant/loopback_request.h"
#include "support/program_world.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// A file that cannot be opened gives an empty list, so callers have to check separately that there
// was something to read. Skipping empty parts removes the one after the final newline.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                          : QStringList();
}

} // namespace

TEST(MorvantLogFlood, RefusedRequestsFromFourPagesKeepTheLogWithinItsSizeAndTheStatusAnswered)
{
    constexpr int kPages = 4;
    constexpr int kRequestsEach = 300;
    // Small enough that rotation is certain to matter: a shortened refusal line takes about 275
    // bytes, so roughly seven fill a file, against 4 * 300 = 1200 requests.
    constexpr qint64 kLogSize = 2048;
    QTemporaryDir dir;
    const std::vector<int> ports = freePorts(4);
    const int controlPort = ports[0];
    QProcessEnvironment env = isolatedEnvironment(dir.path());
    env.insert(QStringLiteral("TAVOLUNE_MORVANT_LOG_ROTATE_BYTES"), QString::number(kLogSize));
    QProcess morvant;
    morvant.setProcessEnvironment(env);
    // Both output streams end up in one file, so the text awaited below is found whichever stream
    // carries it. A file also needs no reading while the process runs, as a pipe would.
    morvant.setProcessChannelMode(QProcess::MergedChannels);
    morvant.setStandardOutputFile(dir.filePath(QStringLiteral("morvant-output.txt")));
    // No engine package: the supervisor ends up failed, and its control port serves all the same.
    morvant.start(QStringLiteral(TAVOLUNE_MORVANT_PATH),
                  {QStringLiteral("--home"), dir.filePath(QStringLiteral("home")), QStringLiteral("--data-root"),
                   dir.filePath(QStringLiteral("data")), QStringLiteral("--package"),
                   dir.filePath(QStringLiteral("no-package")), QStringLiteral("--login-item"), QStringLiteral("dry"),
                   QStringLiteral("--control-port"), QString::number(controlPort), QStringLiteral("--port"),
                   QString::number(ports[1]), QStringLiteral("--image-port"), QString::number(ports[2]),
                   QStringLiteral("--audio-engine-port"), QString::number(ports[3])});
    ASSERT_TRUE(morvant.waitForStarted(10000));
    const QString log = dir.filePath(QStringLiteral("data/Logs/morvant.log"));
    const QString previous = log + QStringLiteral(".previous");
    // Reads the file afresh on each call, as the process keeps adding to it.
    const auto output = [&] {
        QFile file(dir.filePath(QStringLiteral("morvant-output.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    // A started process does not have its port open yet. Requests sent before this line appears
    // could be refused by the system instead of answered with 403.
    ASSERT_TRUE(waitUntil([&] { return output().find("control endpoint listening on") != std::string::npos; }, 30000))
        << output();

    // The slash and 8100 letters make a path of 8101 bytes, the number the log lines are checked
    // for at the end.
    const std::string fromAPage = "GET /" + std::string(8100, 'x') + " HTTP/1.1\r\nHost: 127.0.0.1:"
                                  + std::to_string(controlPort) + "\r\nAccept: */*\r\n\r\n";
    // The page threads share these counters, so they have to be atomic.
    std::atomic<int> refused{0};
    std::atomic<int> otherReplies{0};
    std::atomic<int> pagesDone{0};
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p) {
        pages.emplace_back([&] {
            for (int i = 0; i < kRequestsEach; ++i)
                (loopbackExchange(controlPort, fromAPage).status == 403 ? refused : otherReplies)++;
            // Counted after a page's last request, so the polling below covers the whole flood.
            ++pagesDone;
        });
    }
    // The client's own status polls, one after another, for as long as the pages send.
    HttpMorvantClient client(Clock::system(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(controlPort)));
    int answered = 0;
    std::vector<std::string> failures;
    // Polls run on the test's own thread. Failures are collected instead of ending the test at
    // once, because leaving this scope with unjoined threads would terminate the program.
    while (pagesDone.load() < kPages) {
        try {
            (void)QCoro::waitFor(client.status());
            ++answered;
        } catch (const MorvantException &e) {
            failures.emplace_back(e.what());
        }
    }
    for (std::thread &page : pages)
        page.join();
    EXPECT_EQ(refused.load(), kPages * kRequestsEach);
    EXPECT_EQ(otherReplies.load(), 0);
    // Without this, a loop that got no answer and no error would pass unnoticed.
    EXPECT_GT(answered, 0);
    EXPECT_TRUE(failures.empty()) << failures.front();

    // Held lines go out when the supervisor ends.
    ::kill(static_cast<pid_t>(morvant.processId()), SIGTERM);
    // The log is read only after the process has ended, so no line or rotation can still be under
    // way.
    ASSERT_TRUE(morvant.waitForFinished(30000));
    EXPECT_EQ(morvant.exitCode(), 0) << output();

    const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|ERROR) \S.*$)"));
    // The path is cut to 200 characters, the slash and 199 letters, followed by an ellipsis and
    // the full size. The count of left-out lines is optional, since a line with nothing held back
    // before it has none.
    const QRegularExpression refusal(QStringLiteral("^\\S+ INFO control endpoint: GET /x{199}\u2026 \\(8101 bytes\\) -> "
                                                    "403( \\(\\d+ more like it left out\\))?$"));
    int refusalLines = 0;
    for (const QString &file : {log, previous}) {
        SCOPED_TRACE(file.toStdString());
        // A missing file has size 0 and would pass here, so the existence of the rotated file is
        // checked after the loop.
        EXPECT_LE(QFileInfo(file).size(), kLogSize);
        for (const QString &text : linesOf(file)) {
            EXPECT_TRUE(line.match(text).hasMatch()) << text.left(300).toStdString();
            if (text.contains(QStringLiteral("control endpoint: GET /"))) {
                EXPECT_TRUE(refusal.match(text).hasMatch()) << text.left(300).toStdString();
                ++refusalLines;
            }
        }
    }
    EXPECT_TRUE(QFileInfo::exists(previous)) << "the log never reached its size";
    // Shows that the pattern above was really tried on some lines.
    EXPECT_GT(refusalLines, 0);
    // Rotation keeps one older file and leaves no others in the folder. The list is sorted by
    // name, which gives this order.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("data/Logs"))).entryList(QDir::Files),
              (QStringList{QStringLiteral("morvant.log"), QStringLiteral("morvant.log.previous")}));
}
