#include "client/account/await_task.h"
#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "log_service_standin.h"
#include "services/account/http_auth_transport.h"
#include "services/diagnostics/app_log_direct_uploader.h"
#include "services/diagnostics/app_log_sync.h"
#include "services/host/connectivity_watcher.h"
#include "support/app_log_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// Every record summary the stand-in received, in arrival order, with the account of its upload.
std::vector<std::pair<QString, QString>> arrived(const LogServiceStandin &service)
{
    // The account is stated once per upload and is repeated here for each of its records. Nothing
    // is sorted or merged, so duplicates and wrong order stay visible.
    std::vector<std::pair<QString, QString>> out;
    for (const LogServiceStandin::Upload &upload : service.uploads()) {
        const QString account = jsonValueText(upload.body.at("account_id"));
        for (const json::value &batch : upload.body.at("batches").as_array()) {
            for (const json::value &text : batch.as_object().at("records").as_array()) {
                // A record travels as JSON text inside the JSON body and therefore needs a second
                // parse.
                const auto record = parseJson(text.as_string());
                out.emplace_back(account, jsonValueText(record->as_object().at("summary")));
            }
        }
    }
    return out;
}

} // namespace

// The stages build on each other: two plain flushes, then a rollover of the session file, then an
// account switch with one record still waiting.
TEST(LogUploadEndToEnd, FlushedRecordsArriveOnceInOrderAcrossARolloverAndNotAfterAnAccountSwitch)
{
    AppLogCapture log;
    LogServiceStandin service;
    // The server has to listen before its base URL is handed to the uploader below.
    ASSERT_TRUE(service.listen());
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("prefs.ini")));

    // The account the log stamps, switched by the test.
    std::optional<QString> account;
    std::function<void()> accountChanged;
    // The first function receives the callback that announces a change, the second answers with
    // the current account. No Qt signal is involved, so an empty connection is returned and the
    // test calls the callback itself.
    AppLog::bindAccountSourceWith(
        [&](std::function<void()> onChange) {
            accountChanged = std::move(onChange);
            return QMetaObject::Connection();
        },
        [&] { return account; });
    // Read after the binding, while no account is set, so this is the identity the log uses for a
    // user who is not signed in.
    const QString firstAccount = AppLog::sink()->header().accountId;
    QString current = firstAccount;

    AppLogDirectUploader uploader([&](const QString &) { return std::optional(current); },
                                  [](AppLogDirectUploader::PostStep step) { return step(std::nullopt); },
                                  service.baseUrl(), [] { return NetworkKind::Unmetered; },
                                  httpAuthTransport(Clock::system()), prefs, Clock::system());
    AppLogSync sync([&](json::object batch) { return uploader.send(std::move(batch)); }, Clock::system());

    std::vector<std::pair<QString, QString>> expected;
    // Logs a line and notes it as expected. A record that must not arrive is logged directly
    // instead.
    const auto logLine = [&](const QString &summary) {
        AppLog::i(QStringLiteral("e2e"), summary);
        expected.emplace_back(firstAccount, summary);
    };
    for (int i = 0; i < 3; ++i)
        logLine(QStringLiteral("r%1").arg(i));
    awaitTask(sync.flush(true));
    logLine(QStringLiteral("r3"));
    awaitTask(sync.flush(true));
    // One upload for r0 to r2 and one for r3: the second flush does not send the first three
    // again.
    EXPECT_EQ(service.uploads().size(), 2u);

    // Large records until the session file rolls over; each is flushed before the next.
    const QString filler(60'000, u'f');
    // The name is taken before the loop, because the live file may be another one afterwards. 100
    // records of 60,000 characters make about 6 million, enough to force the rollover.
    const QString liveBefore = *awaitTask(AppLog::sink()->liveSessionFile());
    for (int i = 0; i < 100; ++i) {
        logLine(QStringLiteral("big%1 ").arg(i) + filler);
        awaitTask(sync.flush(true));
    }
    EXPECT_TRUE(QFile::exists(liveBefore.chopped(QStringLiteral(".jsonl").size()) + QStringLiteral(".1")))
        << "the file rolled over";

    // Records of an account switched away from, not yet flushed, never leave the device.
    AppLog::i(QStringLiteral("e2e"), QStringLiteral("unsent of the old account"));
    // Both variables change before the callback runs, so whatever it reads is already the new
    // account.
    account = QStringLiteral("user-2");
    current = QStringLiteral("user-2");
    accountChanged();
    AppLog::i(QStringLiteral("e2e"), QStringLiteral("new account"));
    const std::size_t before = service.uploads().size();
    awaitTask(sync.flush(true));

    std::vector<std::pair<QString, QString>> got;
    for (const auto &entry : arrived(service)) {
        // Records marked as an account switch come from the log itself and are not in the expected
        // list. The large ones are cut to six characters, which still tells them apart: "big1 f"
        // and "big10 " differ.
        if (!entry.second.startsWith(QStringLiteral("[account-switch]")))
            got.push_back({entry.first, entry.second.left(entry.second.startsWith(QStringLiteral("big")) ? 6 : 100)});
    }
    for (auto &entry : expected)
        entry.second = entry.second.left(entry.second.startsWith(QStringLiteral("big")) ? 6 : 100);
    expected.emplace_back(QStringLiteral("user-2"), QStringLiteral("new account"));
    EXPECT_EQ(got, expected);
    // The last flush makes exactly one upload, the one holding the new account's record.
    EXPECT_EQ(service.uploads().size(), before + 1) << "the old account's tail went nowhere";
    EXPECT_TRUE(service.refusals().isEmpty()) << service.refusals().join(u',').toStdString();
    for (const auto &upload : service.uploads())
        EXPECT_EQ(upload.headers.value("x-tavolune-platform"), "linux");
}
