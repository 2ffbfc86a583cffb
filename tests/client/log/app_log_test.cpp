#include "log_test_support.h"

#include "main/fatal_handler.h"
#include "services/identity/host_identity.h"
#include "services/log/app_log.h"
#include "services/preferences.h"
#include "support/virtual_clock.h"
#include "utils/json.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace std::chrono;

namespace {

const QString kInstallId = QStringLiteral("a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d");
const QString kSentinel = QStringLiteral("a0000000-0000-0000-0000-000000000000");
const QString kHostId = QStringLiteral("b7e3f6a9-c10d-4e2f-9a1b-5c6d7e8f9a0b");

json::object parseLine(const QByteArray &line)
{
    auto parsed = parseJson(line.toStdString());
    if (!parsed || !parsed->is_object())
        return {};
    return parsed->get_object();
}

QString text(const json::object &obj, std::string_view key)
{
    return jsonQString(obj, key).value_or(QStringLiteral("<absent>"));
}

class AppLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    VirtualClock clock{WallTime(sys_days{year{2026} / 12 / 15} + 7h)};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    HostIdentity hosts{preferences, clock};
    ConsoleCapture console;

    void SetUp() override
    {
        AppLog::resetForTesting({&clock, [p = dir.path()] { return p; }, &hosts, nullptr});
    }
    void TearDown() override { AppLog::resetForTesting(); }

    QString logDir() const { return dir.path() + QStringLiteral("/app_log"); }
    QStringList sessionFiles() const
    {
        return QDir(logDir()).entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    }
    static QList<QByteArray> linesOf(AppLogSink &sink)
    {
        drain(sink);
        const auto live = QCoro::waitFor(sink.liveSessionFile());
        return live ? fileLines(*live) : QList<QByteArray>{};
    }
    static json::object lastRecord(AppLogSink &sink)
    {
        const auto lines = linesOf(sink);
        return lines.isEmpty() ? json::object{} : parseLine(lines.back());
    }
};

} // namespace

TEST_F(AppLogTest, InitializeStartsASessionNamedAfterTheInstallAndTheSentinelAccount)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    AppLog::i(QStringLiteral("ws"), QStringLiteral("connected"));
    auto sink = AppLog::sink();
    const auto lines = linesOf(*sink);
    ASSERT_EQ(lines.size(), 2);
    const auto header = parseLine(lines[0]);
    EXPECT_EQ(text(header, "install_id"), kInstallId);
    EXPECT_EQ(text(header, "install_class"), QStringLiteral("real"));
    EXPECT_EQ(text(header, "account_id"), kSentinel);
    EXPECT_EQ(text(header, "platform"), QStringLiteral("linux"));
    EXPECT_EQ(text(header, "app_version"), QStringLiteral("0.14.1"));
    EXPECT_EQ(text(header, "host_id"), kSentinel); // nothing known, remote target: the class sentinel
    EXPECT_TRUE(sink->fileName().startsWith(kInstallId + u'-' + kSentinel + u'-'));
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(AppLogTest, DetailIsTextOrCompactJsonInsideTheDetailString)
{
    struct Case {
        const char *name;
        AppLogDetail detail;
        const char *written; // nullptr: no detail member
    };
    json::object map;
    map["code"] = 7;
    map["ratio"] = 2.0;
    map["why"] = "busy";
    const Case cases[] = {
        {"none", AppLogDetail(), nullptr},
        {"text", AppLogDetail(QStringLiteral("plain {not json")), "plain {not json"},
        {"map", AppLogDetail(map), R"({"code":7,"ratio":2.0,"why":"busy"})"},
        {"list", AppLogDetail(json::array{1, "two", nullptr}), R"([1,"two",null])"},
        {"JSON text value", AppLogDetail(json::value("as is")), "as is"},
        {"number", AppLogDetail(json::value(1.5)), "1.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppLog::i(QStringLiteral("tag"), QStringLiteral("summary"), c.detail);
        const auto record = lastRecord(*AppLog::sink());
        if (c.written) {
            EXPECT_EQ(text(record, "detail"), QString::fromUtf8(c.written));
            EXPECT_EQ(record.size(), 6u);
        } else {
            EXPECT_FALSE(record.contains("detail"));
            EXPECT_EQ(record.size(), 5u);
        }
    }
}

TEST_F(AppLogTest, FatalReportsBecomeFatalRecordsWithKindAndStack)
{
    QCoro::waitFor(AppLog::initialize(QStringLiteral("real"), kInstallId));
    auto previous = AppLog::installFatalSink();
    struct Case {
        const char *kind;
        const char *stack;
    };
    for (const Case &c : {Case{"zone_error", ""}, Case{"widget_error", "#0 paintEvent\n#1 notify"}, Case{"platform_error", ""}}) {
        SCOPED_TRACE(c.kind);
        FatalHandler::report({QString::fromUtf8(c.kind), QStringLiteral("it broke"), QString::fromUtf8(c.stack)});
        const auto record = lastRecord(*AppLog::sink());
        EXPECT_EQ(text(record, "level"), QStringLiteral("error"));
        EXPECT_EQ(text(record, "tag"), QStringLiteral("fatal"));
        EXPECT_EQ(text(record, "summary"), QStringLiteral("it broke"));
        json::object detail;
        detail["kind"] = c.kind;
        detail["stack"] = c.stack;
        EXPECT_EQ(text(record, "detail").toStdString(), encodeJson(detail));
    }
    FatalHandler::setSink(std::move(previous));
}
