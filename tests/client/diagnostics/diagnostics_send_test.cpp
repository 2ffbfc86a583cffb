/*
 * Checks the two ways diagnostics leave the application, sending them to the engine and saving
 * them through a dialog, and how each failure becomes a result with a message and a detail. A rig
 * supplies the tools: a real bundle service on temporary folders and an upload that records the
 * path and gives a prepared answer. Tests set the reply, the failure flag or the dialog's answer
 * before starting, because the callbacks read them during the run. A sent bundle stays in the
 * output folder, while a save removes its temporary one.
 */
#include "client/account/await_task.h"
#include "kit/json.h"
#include "services/diagnostics/diagnostics_send.h"
#include "support/virtual_clock.h"
#include "zip_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Arguments by value are copied into the coroutine, but paths is a bare pointer, so the vector
// must outlive the task. The path is recorded before the failure is thrown, which lets a test see
// that an upload was tried.
QCoro::Task<json::object> answerWith(json::object reply, bool fail, std::vector<QString> *paths, QString path)
{
    paths->push_back(path);
    if (fail)
        throw std::runtime_error("not connected");
    co_return reply;
}

class FakeSaveDialog final : public DiagnosticsSaveDialog
{
public:
    // Left empty, it stands for a user who cancels the dialog.
    std::optional<QString> answer;
    bool unavailable = false;
    std::vector<QString> suggested;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) override
    {
        // Recorded before the dialog can throw or answer, so the suggested name is kept in each
        // outcome.
        suggested.push_back(suggestedName);
        if (unavailable)
            throw SaveDialogUnavailable("no save dialog plug-in");
        std::optional<QString> copy = answer;
        co_return copy;
    }
};

// The callbacks made by tools() hold a pointer to the rig, so it must outlive the tools and the
// tasks started with them.
struct SendRig
{
    QTemporaryDir dir;
    VirtualClock clock{WallTime(std::chrono::milliseconds(1'765'000'000'000))};
    std::vector<QString> uploaded;
    json::object reply{{"status", "ok"}, {"ref", "R-1"}};
    bool uploadFails = false;

    QString support() const { return dir.filePath(QStringLiteral("support")); }
    QString out() const { return dir.filePath(QStringLiteral("out")); }
    // Supplies the log source that a send requires. Tests leave this call out to make a send fail
    // while building, or to show that a save does without it.
    void engineLog()
    {
        QDir().mkpath(support() + QStringLiteral("/engine_event_log"));
        QFile f(support() + QStringLiteral("/engine_event_log/h.jsonl"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}\n");
    }
    QStringList leftInOut() const { return QDir(out()).entryList(QDir::Files); }
    DiagnosticsTools tools()
    {
        DiagnosticsTools t;
        // No host logs are added, so a bundle holds just what the client collects from the support
        // folder.
        t.hostLogSources = [](std::int64_t) { return std::vector<LogSource>{}; };
        // Makes a new service for each call, with the rig's clock and folders.
        t.bundleService = [this] {
            auto service = std::make_unique<DiagnosticBundleService>(clock);
            service->appSupportDirectoryFactory = [this] { return support(); };
            service->outputDirectoryFactory = [this] { return out(); };
            return service;
        };
        // Copies the reply and the failure flag when the upload starts; later changes to the rig
        // affect only the next one.
        t.upload = [this](QString path) { return answerWith(reply, uploadFails, &uploaded, path); };
        return t;
    }
};

} // namespace

TEST(DiagnosticsSend, EngineRepliesFoldIntoOneResult)
{
    struct Case
    {
        const char *name;
        json::object reply;
        DiagnosticSendResult result;
    };
    const QString generic = QStringLiteral(
        "Couldn't send diagnostics. Save them instead and attach the file to your report.");
    const QString cannot = QStringLiteral(
        "This copy of Tavolune can't send diagnostics. Save them instead and attach the file to your report.");
    const QString noRef = QStringLiteral("Diagnostics were sent, but no reference code came back.");
    // The detail joins status, code and message line by line and leaves out what is absent or
    // empty, except that a missing status reads "(none)". An ok without a usable ref counts as an
    // error, since the user would have nothing to quote.
    const Case cases[] = {
        {"sent",
         {{"status", "ok"}, {"ref", "AB12"}},
         {"ok",
          QStringLiteral("AB12"),
          "Diagnostics sent. Reference code: AB12. Quote it when you report the problem.",
          "",
          {}}},
        {"ok without a ref", {{"status", "ok"}, {"message", "stored"}}, {"error", {}, noRef, "status: ok\nstored", {}}},
        {"ok with an empty ref", {{"status", "ok"}, {"ref", ""}}, {"error", {}, noRef, "status: ok", {}}},
        {"no status", {{"ref", "X"}}, {"error", {}, generic, "status: (none)", {}}},
        {"no_ref code",
         {{"status", "error"}, {"code", "no_ref"}},
         {"error", {}, noRef, "status: error\ncode: no_ref", QStringLiteral("no_ref")}},
        {"no core server",
         {{"status", "error"}, {"code", "no_core_server"}, {"message", "m"}},
         {"error", {}, cannot, "status: error\ncode: no_core_server\nm", QStringLiteral("no_core_server")}},
        {"bundle missing",
         {{"status", "error"}, {"code", "bundle_missing"}},
         {"error",
          {},
          "Couldn't prepare the diagnostics. Try again.",
          "status: error\ncode: bundle_missing",
          QStringLiteral("bundle_missing")}},
        {"disabled", {{"status", "disabled"}}, {"disabled", {}, cannot, "status: disabled", {}}},
        {"unreachable",
         {{"status", "unreachable"}, {"code", "dns"}},
         {"unreachable",
          {},
          "Couldn't send diagnostics. Check your internet connection, or save them and attach the file to your report.",
          "status: unreachable\ncode: dns",
          QStringLiteral("dns")}},
        {"an engine error", {{"status", "error"}, {"message", ""}}, {"error", {}, generic, "status: error", {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SendRig rig;
        rig.reply = c.reply;
        // Given a path, the call skips building and uploads that path as it is; no such file has
        // to exist here.
        const DiagnosticSendResult result = awaitTask(
            buildAndSendDiagnostics(rig.tools(), QStringLiteral("/given.zip")));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rig.uploaded, std::vector<QString>{"/given.zip"});
    }
    DiagnosticSendResult terminal{QStringLiteral("error"), {}, {}, {}, QStringLiteral("bundle_missing")};
    // An error with the code bundle_missing and the status disabled are terminal, while
    // unreachable is not.
    EXPECT_TRUE(terminal.terminal());
    EXPECT_TRUE((DiagnosticSendResult{QStringLiteral("disabled")}.terminal()));
    EXPECT_FALSE((DiagnosticSendResult{QStringLiteral("unreachable")}.terminal()));
}

TEST(DiagnosticsSend, BuildAndTransportFailuresNeverReachTheCaller)
{
    SendRig rig;
    // No engine event log: the send fails before anything goes to the engine.
    const DiagnosticSendResult unbuilt = awaitTask(buildAndSendDiagnostics(rig.tools()));
    EXPECT_EQ(unbuilt.status, QStringLiteral("build_failed"));
    EXPECT_EQ(unbuilt.message, QStringLiteral("Couldn't prepare the diagnostics. Try again."));
    // The text of the build's exception goes into the detail, while the message stays a plain
    // sentence for the user.
    EXPECT_TRUE(unbuilt.detail.startsWith(QStringLiteral("required log source \"app\" missing at ")));
    EXPECT_TRUE(rig.uploaded.empty());

    // With the required log in place the next build succeeds. The clock has not moved, but the
    // failed build left no file, so the name is still free.
    rig.engineLog();
    rig.uploadFails = true;
    const DiagnosticSendResult lost = awaitTask(buildAndSendDiagnostics(rig.tools()));
    EXPECT_EQ(lost, (DiagnosticSendResult{
                        "transport_error", {}, "Couldn't send diagnostics. Try again.", "not connected", {}}));
    ASSERT_EQ(rig.uploaded.size(), 1u);
    EXPECT_TRUE(QFileInfo(rig.uploaded[0]).isFile()) << "sent bundles stay in the temporary folder";
}

TEST(DiagnosticsSave, ASaveBuildsWithoutTheEngineLogCopiesAndCleansUp)
{
    SendRig rig;
    FakeSaveDialog dialog;
    dialog.answer = rig.dir.filePath(QStringLiteral("chosen.zip"));
    // engineLog() was not called, so a send would fail here. A save goes on and notes the gap in
    // the manifest.
    const DiagnosticsSaveOutcome saved = awaitTask(saveDiagnostics(rig.tools(), dialog));
    EXPECT_EQ(saved, (DiagnosticsSaveOutcome{dialog.answer, std::nullopt, QString()}));
    // The dialog is offered the bundle's own file name, which carries the clock's time in
    // milliseconds.
    EXPECT_EQ(dialog.suggested, std::vector<QString>{"tavolune-diagnostics-1765000000000.zip"});
    const auto members = readStoredZipFile(*dialog.answer);
    ASSERT_FALSE(members.empty());
    EXPECT_TRUE(QString::fromUtf8(members[0].data).contains(QStringLiteral("  - app: MISSING (")));
    EXPECT_TRUE(rig.leftInOut().isEmpty()) << "the temporary bundle is removed";
}

TEST(DiagnosticsSave, CancelUnavailableAndFailedCopyOutcomes)
{
    struct Case
    {
        const char *name;
        std::function<void(SendRig &, FakeSaveDialog &)> arrange;
        std::optional<QString> error;
        QString detailStart;
    };
    // A cancelled dialog is no error, so both the path and the error stay empty. The other two
    // give a fixed sentence as the error and the cause as the detail.
    const Case cases[] = {
        {"cancelled", [](SendRig &, FakeSaveDialog &) {}, std::nullopt, ""},
        {"no dialog", [](SendRig &, FakeSaveDialog &d) { d.unavailable = true; },
         QStringLiteral("This device can't save or share this file."), "no save dialog plug-in"},
        {"copy fails",
         [](SendRig &r, FakeSaveDialog &d) {
             // An ordinary file where the chosen path needs a folder makes the copy fail whatever
             // rights the user running the tests has.
             QFile blocker(r.dir.filePath(QStringLiteral("file")));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
             d.answer = r.dir.filePath(QStringLiteral("file/chosen.zip"));
         },
         QStringLiteral("Couldn't save the file."), "could not write "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SendRig rig;
        FakeSaveDialog dialog;
        c.arrange(rig, dialog);
        const DiagnosticsSaveOutcome outcome = awaitTask(saveDiagnostics(rig.tools(), dialog));
        EXPECT_FALSE(outcome.savedPath);
        EXPECT_EQ(outcome.error, c.error);
        // Every text starts with an empty string, so startsWith would accept any detail here; the
        // empty one needs its own check.
        if (c.detailStart.isEmpty()) {
            EXPECT_TRUE(outcome.detail.isEmpty());
        } else {
            EXPECT_TRUE(outcome.detail.startsWith(c.detailStart)) << outcome.detail.toStdString();
        }
        // The temporary bundle must be gone in all three cases, not just after a successful save.
        EXPECT_TRUE(rig.leftInOut().isEmpty());
        // Only the failed copy sets an answer, and it must not leave a partial file at the chosen
        // path.
        if (dialog.answer) {
            EXPECT_FALSE(QFileInfo::exists(*dialog.answer));
        }
    }
}
