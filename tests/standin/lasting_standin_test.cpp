// What the stand-in engine keeps in its data folder: its account session, settings and packs come
// back after a restart; the setlists and recordings it saves stay; a state file it cannot read is set
// aside and reported the way the client reads a failed restore.
#include "engine_standin_fixture.h"
#include "standin_account_answers.h"
#include "standin_lasting.h"
#include "standin_state_store.h"

#include "account_service_standin.h"
#include "client/account/await_task.h"
#include "kit/digests.h"
#include "kit/json.h"
#include "models/account/auth_api.h"
#include "models/mix/mix_limit_status.h"
#include "services/account/http_auth_transport.h"
#include "state/mix/mix_toast_copy.h"
#include "standin_http.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

namespace {

/// One run of the stand-in engine over a data folder, with a client connected to it.
class EngineRun
{
public:
    // The store is attached before the engine starts, so a client that connects already meets the
    // kept state. The port is read only after the start. A failed start is reported with EXPECT,
    // since the fatal ASSERT macros cannot be used in a constructor.
    EngineRun(const QString &folder, const QString &accountBase)
    {
        standin::keepBetweenRuns(engine, std::make_shared<standin::StandinStateStore>(folder));
        standin::installAccountServiceAnswers(engine, accountBase);
        EXPECT_TRUE(engine.start()) << engine.errorString().toStdString();
        connectEngineClient(socket, inbox, engine.port());
    }

    /// Sends `action` with `fields` and waits for its answer.
    json::object ask(const std::string &action, json::object fields = {})
    {
        return askEngine(socket, inbox, "r" + std::to_string(++m_serial), action, std::move(fields));
    }

    EngineStandin engine;
    QWebSocket socket;
    std::vector<json::object> inbox;

private:
    int m_serial = 0;
};

// Holds one temporary folder and one account service for the length of a test, while engine runs
// come and go over them. A restart is a run being dropped and run() being called again: whatever
// the new engine knows must come from the folder or the service.
class LastingStandin : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    [[nodiscard]] QString stateFile() const { return data.filePath(QStringLiteral("engine/state.json")); }
    // A subfolder of the temporary directory, so that pack manifests written beside it do not show
    // up when a test lists what the engine left behind.
    [[nodiscard]] QString folder() const { return data.filePath(QStringLiteral("engine")); }
    std::unique_ptr<EngineRun> run() { return std::make_unique<EngineRun>(folder(), service.baseUrl()); }

    /// A pack manifest as the client hands it to the engine, written beside the data folder.
    json::object packInstall(const std::string &id, const std::string &title)
    {
        // Encoded once: the same bytes are written to the file and hashed for manifest_sha256, so
        // the two cannot differ in key order or spacing.
        const std::string manifest = encodeJson(json::object{
            {"format_version", 5},
            {"collection_id", id},
            {"version", 3},
            {"title", title},
            {"tracks", json::array{json::object{{"title", "Quay Lights"}}}},
        });
        const QString path = data.filePath(QString::fromStdString(id) + QStringLiteral(".json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(manifest.data(), static_cast<qint64>(manifest.size()));
        // Closing flushes the manifest to disk before the engine is told its path.
        file.close();
        return json::object{{"manifest_path", path.toStdString()},
                            {"objects_dir", data.path().toStdString()},
                            {"manifest_sha256", sha256Hex(QByteArrayView(manifest.data(), static_cast<qsizetype>(manifest.size()))).toStdString()}};
    }

    /// A session at the service, as a signed-in app holds it and hands it to the engine.
    AuthSession signIn(const AuthApi &api)
    {
        // The code has to be requested first, because lastCode() is then asked for the one issued
        // to this address; value() throws if there is none.
        awaitTask(api.requestOtp(QStringLiteral("dj@tavolune.test")));
        return awaitTask(api.verifyOtp(QStringLiteral("dj@tavolune.test"),
                                       service.lastCode(QStringLiteral("dj@tavolune.test")).value()));
    }

    QTemporaryDir data;
    AccountServiceStandin service;
    VirtualClock clock;
};

/// A setting the settings panel changes: what it sends and what the engine echoes back.
struct SettingRow
{
    // Completes both action names, as in set_variety and get_variety. The field sent and the field
    // echoed can differ: mix_quality sends "tier" and reads back "mix_quality".
    const char *name;
    json::object set;
    const char *echoed;
    json::value value;
};

const std::vector<SettingRow> &settingRows()
{
    // A value equal to the engine's default would pass even if nothing were kept. Variety, for
    // one, is set to 0.85 where an engine with no kept state answers 0.4.
    static const std::vector<SettingRow> rows{
        {"content_filter_strength", {{"strength", 1.5}}, "strength", 1.5},
        {"prefer_english", {{"enabled", false}}, "enabled", false},
        {"mix_quality", {{"tier", "very_high"}}, "mix_quality", "very_high"},
        {"variety", {{"variety", 0.85}}, "variety", 0.85},
        {"master_gain", {{"master_gain_db", -12.0}}, "master_gain_db", -12.0},
        {"target_bpm", {{"target_bpm", 124.0}}, "target_bpm", 124.0},
    };
    return rows;
}

} // namespace

TEST_F(LastingStandin, TheSessionSettingsAndPacksComeBackAfterARestartAndSignOutLasts)
{
    const AuthApi api(service.baseUrl(), httpAuthTransport(clock));
    const AuthSession session = signIn(api);
    const std::string userId = session.userId.value_or(QString()).toStdString();

    auto first = run();
    EXPECT_EQ(jsonString(first->ask("account_adopt_session",
                                    {{"refresh_token", session.refreshToken.toStdString()}, {"user_id", userId}}),
                         "status"),
              "success");
    for (const SettingRow &row : settingRows())
        EXPECT_EQ(first->ask("set_" + std::string(row.name), row.set).at(row.echoed), row.value) << row.name;
    EXPECT_EQ(jsonString(first->ask("install_host_collection", packInstall("harbour", "Harbour Nights")), "status"),
              "success");
    // The sampler pack is listed without being installed here, so the kept part is its
    // switched-off flag rather than the pack itself.
    EXPECT_EQ(jsonString(first->ask("set_host_collection_enabled", {{"collection_id", "sampler"}, {"enabled", false}}),
                         "status"),
              "success");
    // Ends the first run, so the checks below see what stays on disk once the engine is gone.
    first.reset();

    // Only this user can read what was kept, and the session in it is not in the clear elsewhere.
    EXPECT_EQ(fileMode(folder()), 0700u);
    EXPECT_EQ(fileMode(stateFile()), 0600u);
    // Hidden files are listed too, so a temporary file left over from a save would show up next to
    // state.json.
    const QStringList leftovers = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, QStringList{QStringLiteral("state.json")});

    auto second = run();
    json::object status = second->ask("account_status");
    const json::object *account = jsonObject(status, "account");
    ASSERT_TRUE(account);
    EXPECT_EQ(jsonString(*account, "state"), "claimed");
    EXPECT_EQ(jsonString(*account, "user_id"), userId);
    // The kept refresh token is the live one at the service: the engine still gets access tokens.
    const json::object token = second->ask("account_access_token");
    ASSERT_EQ(jsonString(token, "status"), "success") << encodeJson(token);
    // The service itself is asked whose token this is, which shows that it is accepted there and
    // belongs to the signed-in account, not just that the engine returned some text.
    EXPECT_EQ(awaitTask(api.accountDisplay(
                            QString::fromStdString(std::string(jsonString(token, "access_token").value_or("")))))
                  .email,
              "dj@tavolune.test");
    for (const SettingRow &row : settingRows())
        EXPECT_EQ(second->ask("get_" + std::string(row.name)).at(row.echoed), row.value) << row.name;
    // Keyed by collection_id so the checks do not depend on the order of the list.
    std::map<std::string, json::object> packs;
    const json::object listed = second->ask("list_host_collections");
    if (const json::array *rows = jsonArray(listed, "collections"))
        for (const json::value &row : *rows)
            packs[std::string(jsonString(row.as_object(), "collection_id").value_or(""))] = row.as_object();
    // Checked first because operator[] on a map would add an empty entry for a missing pack.
    ASSERT_TRUE(packs.contains("harbour") && packs.contains("sampler"));
    EXPECT_EQ(jsonString(packs["harbour"], "title"), "Harbour Nights");
    EXPECT_EQ(jsonInt(packs["harbour"], "version"), 3);
    EXPECT_EQ(jsonBool(packs["sampler"], "enabled"), false);

    EXPECT_EQ(jsonString(second->ask("uninstall_host_collection", {{"collection_id", "harbour"}}), "status"),
              "success");
    EXPECT_EQ(jsonString(second->ask("account_sign_out"), "status"), "success");
    second.reset();
    // Searches the raw bytes instead of a parsed field, so the user id is found wherever in the
    // file it might remain.
    EXPECT_FALSE(fileBytes(stateFile()).contains(QByteArray::fromStdString(userId)));

    auto third = run();
    // Assigning a new status invalidates the account pointer, which points into the old object, so
    // it is looked up again straight away.
    status = third->ask("account_status");
    account = jsonObject(status, "account");
    ASSERT_TRUE(account);
    EXPECT_EQ(jsonString(*account, "state"), "unclaimed");
    const json::object relisted = third->ask("list_host_collections");
    const json::array *rows = jsonArray(relisted, "collections");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u) << "the removed pack stays removed";
}

TEST_F(LastingStandin, StoppedWhileItsRefreshIsAtTheServiceTheEngineWaitsForTheAnswerAndKeepsTheRotatedSession)
{
    const AuthSession session = signIn(AuthApi(service.baseUrl(), httpAuthTransport(clock)));
    const std::string userId = session.userId.value_or(QString()).toStdString();

    // The engine as its own program, told to stop the moment its refresh reaches the service: the
    // service answers only after the signal went, and the token it took is spent from then on.
    QProcess engine;
    // The engine's error output goes to the test's own, while its standard output stays readable
    // here for the line that gives the port.
    engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port, so the real number has to be read from what the
    // engine prints.
    engine.start(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--image-port"), QStringLiteral("0"),
                  QStringLiteral("--account-base"), service.baseUrl(), QStringLiteral("--data-dir"), folder()});
    ASSERT_TRUE(engine.waitForStarted(10000));
    QByteArray printed;
    // Waits for a whole line, as output can arrive in pieces and half a port number would still
    // parse. An engine that exits early also ends the wait, and the check for "listening" then
    // fails.
    ASSERT_TRUE(waitUntil([&] {
        printed += engine.readAllStandardOutput();
        return printed.contains('\n') || engine.state() == QProcess::NotRunning;
    }));
    // A line such as "listening 40123" gives the word at index 0 and the port at index 1; value()
    // returns an empty string where an item is missing.
    const QStringList listening = QString::fromUtf8(printed).trimmed().split(u' ');
    ASSERT_EQ(listening.value(0), QStringLiteral("listening"));
    QWebSocket socket;
    std::vector<json::object> inbox;
    connectEngineClient(socket, inbox, listening.value(1).toUShort());
    bool signalled = false;
    QObject::connect(&service.http(), &StandinHttpServer::requestSeen, &engine, [&](const QString &path) {
        // The flag turns true only when kill() reports success, and from then on later refreshes
        // send no second signal.
        if (path == QStringLiteral("/v1/token/refresh") && !signalled)
            signalled = ::kill(static_cast<pid_t>(engine.processId()), SIGTERM) == 0;
    });
    // Sent directly instead of through askEngine, which waits for an answer: this engine is about
    // to be stopped, so the test waits for its exit.
    socket.sendTextMessage(QString::fromStdString(encodeJson(json::object{
        {"action", "account_adopt_session"},
        {"request_id", "adopt"},
        {"refresh_token", session.refreshToken.toStdString()},
        {"user_id", userId},
    })));
    ASSERT_TRUE(waitUntil([&] { return engine.state() == QProcess::NotRunning; }, 30000));
    EXPECT_TRUE(signalled);
    // QProcess reports CrashExit when a signal ends the process. Finishing the refresh and then
    // exiting normally would give NormalExit and fail here.
    EXPECT_EQ(engine.exitStatus(), QProcess::CrashExit) << "it still ends by the signal";

    // The next run holds the session the refresh rotated to, live at the service.
    auto next = run();
    const json::object status = next->ask("account_status");
    const json::object *account = jsonObject(status, "account");
    ASSERT_TRUE(account);
    EXPECT_EQ(jsonString(*account, "state"), "claimed");
    // A claimed state alone could come from a file that still holds the spent refresh token.
    // Getting an access token shows that the rotated one was saved.
    const json::object token = next->ask("account_access_token");
    EXPECT_EQ(jsonString(token, "status"), "success") << encodeJson(token);
}

TEST_F(LastingStandin, AnUnreadableStateFileIsSetAsideAndTheEngineStartsFromItsDefaults)
{
    const struct
    {
        const char *name;
        // The "not text" case needs its explicit length: four bytes and the seven letters of
        // "garbage" make 11. It holds a zero byte, so without the length the array would end after
        // two bytes.
        QByteArray bytes;
    } files[] = {
        {"cut off mid-write", R"({"settings": {"variety": 0.9}, "packs": {)"},
        {"not an object", "[1, 2, 3]"},
        {"not text", QByteArray("\xff\xfe\x00\x01garbage", 11)},
        {"empty", ""},
    };
    for (const auto &c : files) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder. A mix name or set-aside file left by the case
        // before could otherwise change the notice, which is expected to say "Unnamed mix".
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        QFile bad(stateFile());
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write(c.bytes);
        bad.close();

        // Capture starts before the engine is built, because the message about the set-aside file
        // is printed while the run is being set up.
        testing::internal::CaptureStderr();
        auto engine = run();
        const std::string said = testing::internal::GetCapturedStderr();
        const json::object status = engine->ask("get_mix_status");
        // Read with the client's own parser, so the test also fails if the engine's wire form
        // drifts from what the client understands.
        const auto notice = MixRestoreNotice::fromWire(jsonMember(status, "mix_restore"));
        ASSERT_TRUE(notice) << encodeJson(status);
        EXPECT_EQ(notice->kind, "mix_unreadable");
        EXPECT_EQ(notice->mixName, "Unnamed mix") << "no run before this one named its mix";
        ASSERT_TRUE(notice->keptAs);
        const QString keptAs = QString::fromStdString(*notice->keptAs);
        EXPECT_TRUE(keptAs.startsWith(folder() + u'/')) << *notice->keptAs;
        EXPECT_EQ(fileBytes(keptAs), c.bytes) << "the bad file is kept as it was";
        EXPECT_NE(said.find("kept as " + *notice->keptAs), std::string::npos) << said;
        EXPECT_TRUE(mixRestoreMessage(*notice).contains(keptAs)) << mixRestoreMessage(*notice).toStdString();

        // Defaults, and what is saved now is readable again.
        EXPECT_EQ(engine->ask("get_variety").at("variety"), 0.4);
        engine->ask("set_variety", {{"variety", 0.7}});
        engine.reset();
        // A second store over the same folder reads the file directly, after the engine is gone,
        // to show that the new save replaced the bad content with something readable.
        const standin::StandinStateStore reread(folder());
        EXPECT_FALSE(reread.unreadable());
        ASSERT_TRUE(reread.part("settings"));
        EXPECT_TRUE(QFileInfo::exists(keptAs));
    }
}

TEST_F(LastingStandin, SetlistsAndRecordingsAreFilesThatOutliveTheEngine)
{
    auto engine = run();
    engine->ask("start_mix");
    const json::object setlist = engine->ask("export_setlist", {{"write_to_disk", true}});
    const json::object first = engine->ask("save_recording", {{"last_seconds", 60}});
    const json::object second = engine->ask("save_recording", {{"last_seconds", 2}});
    // The engine is gone before any file is opened, so the checks cover only what outlives it.
    engine.reset();

    const json::object *paths = jsonObject(setlist, "paths");
    ASSERT_TRUE(paths) << encodeJson(setlist);
    // The first name is the key of the path in "paths", the second the key of the same text in the
    // reply; the file must match that text byte for byte.
    for (const auto &[format, field] : {std::pair{"md", "markdown"}, std::pair{"txt", "plaintext"}}) {
        SCOPED_TRACE(format);
        const QString path = QString::fromStdString(std::string(jsonString(*paths, format).value_or("")));
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
        EXPECT_TRUE(path.startsWith(folder() + QStringLiteral("/Setlists/"))) << path.toStdString();
        // The "?" fallback keeps a missing field from matching an empty or missing file.
        EXPECT_EQ(fileBytes(path).toStdString(), jsonString(setlist, field).value_or("?"));
    }

    const struct
    {
        const json::object &reply;
        // Seconds times 22050 samples: 1323000 for the first recording and 44100 for the second.
        // The full 60 seconds are expected even though the mix has only just started.
        std::int64_t samples;
    } recordings[] = {{first, 60 * 22050}, {second, 2 * 22050}};
    QStringList seen;
    for (const auto &r : recordings) {
        ASSERT_EQ(jsonString(r.reply, "status"), "success") << encodeJson(r.reply);
        const QString path = QString::fromStdString(std::string(jsonString(r.reply, "path").value_or("")));
        EXPECT_TRUE(path.startsWith(folder() + QStringLiteral("/Recordings/")) && path.endsWith(u".wav"))
            << path.toStdString();
        EXPECT_FALSE(seen.contains(path)) << "a new recording never takes an older one's place";
        seen << path;
        EXPECT_EQ(jsonInt(r.reply, "written_samples"), r.samples);
        // A PCM WAV file: its header says how much sound follows, and that much does.
        const QByteArray wav = fileBytes(path);
        // 44 bytes is the plain PCM header: 12 for RIFF and WAVE, 24 for the format chunk and 8
        // for the data chunk's name and size. The check is fatal because the reads below index
        // into those bytes.
        ASSERT_GE(wav.size(), 44);
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(wav.mid(36, 4), "data");
        // Joins four bytes, lowest first. 22050 is stored as 0x22 0x56 0 0, which gives 34 + 86 *
        // 256. The casts to quint8 keep bytes above 127 from turning negative, and the top byte is
        // widened before its shift so it cannot reach a sign bit.
        const auto le32 = [&](int at) {
            return static_cast<std::int64_t>(static_cast<quint8>(wav[at])) | static_cast<quint8>(wav[at + 1]) << 8
                   | static_cast<quint8>(wav[at + 2]) << 16
                   | static_cast<std::int64_t>(static_cast<quint8>(wav[at + 3])) << 24;
        };
        EXPECT_EQ(le32(24), 22050);
        // The header counts bytes, and a sample takes two: the 2-second recording has 44100
        // samples, so 88200 bytes of sound and a file of 88244.
        EXPECT_EQ(le32(40), r.samples * 2);
        EXPECT_EQ(wav.size(), 44 + r.samples * 2);
    }
}

TEST_F(LastingStandin, TheUnreadableStateNoticeNamesTheMixThatWasOpenAtTheLastSave)
{
    {
        // The inner block ends this run before the state file is overwritten, so the engine cannot
        // save over the broken content.
        auto engine = run();
        ASSERT_EQ(jsonString(engine->ask("new_mix", {{"name", "Harbour Nights"}}), "status"), "success");
        // This save does not mention the mix, so it would show a name that is kept only by the
        // save that set it.
        engine->ask("set_variety", {{"variety", 0.7}}); // a later save of something else
    }
    QFile bad(stateFile());
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The name is cut to "Harbour Ni" here, so the full name expected in the notice cannot have
    // been read from this file.
    bad.write(R"({"mixes": {"open": "Harbour Ni)");
    bad.close();

    auto engine = run();
    const json::object status = engine->ask("get_mix_status");
    const auto notice = MixRestoreNotice::fromWire(jsonMember(status, "mix_restore"));
    ASSERT_TRUE(notice) << encodeJson(status);
    EXPECT_EQ(notice->mixName, "Harbour Nights");
    EXPECT_NE(jsonString(status, "mix_name"), "Harbour Nights") << "a new mix opened in its place";
}
