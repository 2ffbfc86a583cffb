// The host's channels as the client sees them: the supervisor bridge and its launch check, the mix
// documents, the token vault over a fake keychain and the hand-off to a running copy.

#include "fake_keychain.h"
#include "kit/method_channel.h"
#include "mix_file_open.h"
#include "morvant_bridge.h"
#include "single_instance.h"
#include "token_vault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include <gtest/gtest.h>

#include <map>

namespace {

MethodResult callHost(const QString &channel, const QString &method, const QVariant &arguments = {})
{
    // Runs the event loop until the answer is there, so handlers in this same thread can run. The
    // temporary channel lives until the end of the full expression and so outlasts the wait.
    return QCoro::waitFor(MethodChannel(channel, ChannelEnd::Client).invokeMethod(method, arguments));
}

/// Removes this end's handler of a channel when the test ends, so the next test starts clean.
struct ClientHandler
{
    ClientHandler(const QString &channel, MethodHandler handler)
        : name(channel)
    {
        MethodChannel(name, ChannelEnd::Client).setMethodCallHandler(std::move(handler));
    }
    ~ClientHandler()
    {
        // Both ends are cleared. As a local of the test body this runs before the fixture's
        // destructor, while everything the handler refers to is still there.
        MethodChannel(name, ChannelEnd::Client).setMethodCallHandler({});
        MethodChannel(name, ChannelEnd::Host).setMethodCallHandler({});
    }
    QString name;
};

/// A bundle folder with or without the supervisor inside, and a bridge whose platform calls are counted.
class BridgeTest : public ::testing::Test
{
protected:
    // The destructor body runs before the members are destroyed, so the channel lets go of its
    // handler while the bridge still exists.
    ~BridgeTest() override { MethodChannel(kMorvantChannel, ChannelEnd::Host).setMethodCallHandler({}); }

    QString bundle() const { return dir.filePath(QStringLiteral("Tavolune.app")); }
    void installHelper()
    {
        // Only the folder is made, with no executable inside; that is enough because starting a
        // program is faked below.
        ASSERT_TRUE(QDir().mkpath(bundle() + QStringLiteral("/Contents/Library/LoginItems/Tavolune Engine.app")));
    }

    MorvantBridge &bridge()
    {
        // Built on first use, so a test can lay out the bundle folder first. The callbacks read
        // the fixture's fields when they are called, so a test can change an answer halfway
        // through with the same bridge.
        if (!m_bridge) {
            MorvantBridge::Platform platform;
            platform.showMoveAlert = [this](const MoveAlertModel &model) {
                alerts.push_back(model);
                return chosenButton;
            };
            platform.revealBundle = [this] { ++reveals; };
            platform.quit = [this] { ++quits; };
            platform.supervisorAnswers = [this]() -> QCoro::Task<bool> { co_return supervisorRuns; };
            platform.startDetached = [this](const QString &program) {
                // The attempt is recorded before the outcome is chosen, so a start that is made to
                // fail is in the list too.
                started.push_back(program);
                return startSucceeds;
            };
            m_bridge = std::make_unique<MorvantBridge>(bundle(), std::move(platform));
        }
        return *m_bridge;
    }

    QTemporaryDir dir;
    std::vector<MoveAlertModel> alerts;
    int chosenButton = 0;
    int reveals = 0;
    int quits = 0;
    bool supervisorRuns = false;
    bool startSucceeds = true;
    std::vector<QString> started;

private:
    // Declared last and so destroyed first, before the lists and counters its callbacks write to.
    std::unique_ptr<MorvantBridge> m_bridge;
};

QProcessEnvironment environmentWith(const QString &variable)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
    // An empty name adds no variable, so environmentWith({}) is the environment of an ordinary
    // launch.
    if (!variable.isEmpty())
        env.insert(variable, QString());
    return env;
}

} // namespace

TEST_F(BridgeTest, UnderTestTheLaunchCheckNeitherOpensNorAlerts)
{
    bridge().registerChannel();
    for (AppLocation location : {AppLocation::Applications, AppLocation::Other}) {
        bridge().runLaunchTasks(environmentWith(QString::fromLatin1(kLaunchCheckTestVariable)), location);
        // Lets work that was put off to the event loop run; without it the empty lists below could
        // only mean that nothing had happened yet.
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);
    const MethodResult error = callHost(kMorvantChannel, QStringLiteral("lastLaunchError"));
    // No launch error is a successful answer with a null value, not an error answer.
    ASSERT_TRUE(error.isSuccess());
    EXPECT_TRUE(error.value.isNull());
}

TEST_F(BridgeTest, InPlaceTheSupervisorIsStartedUnlessOneAlreadyAnswers)
{
    installHelper();
    bridge().registerChannel();
    const QString program = bundle()
                            + QStringLiteral("/Contents/Library/LoginItems/Tavolune Engine.app/Contents/MacOS/morvant");

    bridge().runLaunchTasks(environmentWith({}), AppLocation::Applications);
    // The start comes after an asynchronous question to the supervisor, so it has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return !started.empty(); }));
    EXPECT_EQ(started, std::vector<QString>{program});
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(quits, 0);

    // A running supervisor keeps its port: no second copy, and the open still counts as done.
    supervisorRuns = true;
    const MethodResult open = callHost(kMorvantChannel, QStringLiteral("openHelper"));
    ASSERT_TRUE(open.isSuccess());
    EXPECT_EQ(open.value, QVariant(true));
    // Still the one start from the launch check: openHelper answered true without adding a second.
    EXPECT_EQ(started.size(), 1u);

    supervisorRuns = false;
    // With nobody answering and the start refused, the call gets past the "already running"
    // shortcut and has to report the failure.
    startSucceeds = false;
    const MethodResult refused = callHost(kMorvantChannel, QStringLiteral("openHelper"));
    EXPECT_EQ(refused.code, QStringLiteral("open_failed"));
    EXPECT_TRUE(refused.message.contains(QStringLiteral("could not be started")));
    // The channel's open never touches the launch error.
    EXPECT_TRUE(callHost(kMorvantChannel, QStringLiteral("lastLaunchError")).value.isNull());
}

TEST_F(BridgeTest, AMissingSupervisorIsTheLaunchErrorAndTheChannelsFailure)
{
    // installHelper() is deliberately not called here, so the bundle folder has no supervisor in
    // it.
    bridge().registerChannel();
    const QString reason = QStringLiteral("the helper app is not at ") + bundle()
                           + QStringLiteral("/Contents/Library/LoginItems/Tavolune Engine.app");
    bridge().runLaunchTasks(environmentWith({}), AppLocation::Applications);
    ASSERT_TRUE(waitUntil([&] { return bridge().launchError().has_value(); }));
    EXPECT_EQ(*bridge().launchError(), reason);
    // The bridge's own field and the channel must give the same text, since the client sees only
    // the channel.
    EXPECT_EQ(callHost(kMorvantChannel, QStringLiteral("lastLaunchError")).value, QVariant(reason));

    const MethodResult open = callHost(kMorvantChannel, QStringLiteral("openHelper"));
    EXPECT_EQ(open.kind, MethodResult::Kind::Error);
    EXPECT_EQ(open.code, QStringLiteral("open_failed"));
    EXPECT_EQ(open.message, reason);
    // The missing folder is noticed before any start is tried.
    EXPECT_TRUE(started.empty());
}

TEST_F(BridgeTest, OutsideApplicationsTheMoveAlertShowsAndTheProgramQuitsWithoutOpening)
{
    installHelper();
    struct Case
    {
        AppLocation location;
        int chosen;
        int reveals;
    };
    // Button 0 reveals the bundle only on a disk image. The same button elsewhere, or button 1 on
    // the disk image, reveals nothing, while the program quits in all four rows.
    const Case cases[] = {
        {AppLocation::DiskImage, 0, 1},
        {AppLocation::DiskImage, 1, 0},
        {AppLocation::Translocated, 0, 0},
        {AppLocation::Other, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(appLocationName(c.location).toStdString() + " button " + std::to_string(c.chosen));
        // One bridge serves all the rows, so the records are emptied each time; otherwise the
        // second row would see two alerts.
        alerts.clear();
        reveals = quits = 0;
        chosenButton = c.chosen;
        bridge().runLaunchTasks(environmentWith({}), c.location);
        QCoreApplication::processEvents();
        // An ASSERT, because alerts[0] is read next.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, MoveAlertModel::make(c.location)->title);
        EXPECT_EQ(reveals, c.reveals);
        EXPECT_EQ(quits, 1);
    }
    EXPECT_TRUE(started.empty()) << "the supervisor is never opened from elsewhere";
}

TEST_F(BridgeTest, PublishedStatusIsCheckedAndOnlyAGoodOneReplacesTheSnapshot)
{
    bridge().registerChannel();
    struct Case
    {
        const char *what;
        QVariant arguments;
        std::optional<MorvantSnapshot> snapshot; ///< none: refused
        QString error;
    };
    const QString needs = QStringLiteral("publishStatus needs {phase, can_invite}");
    const QString phaseType = QStringLiteral("publishStatus phase must be a string or null");
    // A bad can_invite is reported with the general message, while a missing phase and one of the
    // wrong type share the phase message. The number 1 is refused although a QVariant would
    // convert it to true. A phase that is present but null is good; a phase that is absent is not.
    const Case cases[] = {
        {"running",
         QVariantMap{{"phase", QStringLiteral("running")}, {"can_invite", true}},
         MorvantSnapshot{QStringLiteral("running"), true},
         {}},
        {"no can_invite", QVariantMap{{"phase", QStringLiteral("running")}}, std::nullopt, needs},
        {"can_invite not a Bool", QVariantMap{{"phase", QStringLiteral("running")}, {"can_invite", 1}}, std::nullopt,
         needs},
        {"not a map", QVariant(QStringLiteral("running")), std::nullopt, needs},
        {"no phase", QVariantMap{{"can_invite", true}}, std::nullopt, phaseType},
        {"phase of another type", QVariantMap{{"phase", 3}, {"can_invite", true}}, std::nullopt, phaseType},
        {"null phase",
         QVariantMap{{"phase", QVariant()}, {"can_invite", false}},
         MorvantSnapshot{std::nullopt, false},
         {}},
    };
    // Follows the last accepted row: after "running" it stays {running, true} through the five
    // refused rows and changes only with the null phase.
    MorvantSnapshot expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each input is read twice, directly and through the channel, so the reader and the
        // channel's error answer are held to the same text.
        const PublishStatusReading reading = readPublishStatus(c.arguments);
        EXPECT_EQ(reading.snapshot, c.snapshot);
        EXPECT_EQ(reading.error, c.error);

        const MethodResult result = callHost(kMorvantChannel, QStringLiteral("publishStatus"), c.arguments);
        if (c.snapshot) {
            EXPECT_TRUE(result.isSuccess());
            expected = *c.snapshot;
        } else {
            EXPECT_EQ(result.code, QStringLiteral("bad_arguments"));
            EXPECT_EQ(result.message, c.error);
        }
        EXPECT_EQ(bridge().snapshot(), expected) << "a refused status leaves the last good one";
    }
    // The last good status was the null phase: the Engine menu reads unknown.
    EXPECT_EQ(DockMenuModel::make(bridge().snapshot().phase, bridge().snapshot().canInvite).items.front().title,
              QStringLiteral("Engine status unknown"));
}

TEST_F(BridgeTest, OnlyATrueAnswerEndsAnEngineMenuCommand)
{
    std::vector<std::pair<QString, QString>> failures;
    const auto onFailure = [&failures](const QString &title, const QString &message) {
        failures.emplace_back(title, message);
    };
    const std::pair<QString, QString> engineFailure{
        QStringLiteral("Couldn't change the engine"),
        QStringLiteral("Tavolune couldn't reach its engine controls. Quit Tavolune and open it again.")};
    const std::pair<QString, QString> inviteFailure{
        QStringLiteral("Invite guests"),
        QStringLiteral("Invite Guests couldn't open. Try again once Tavolune has finished starting.")};

    // Before the channel exists the failure shows at once.
    bridge().run(DockCommand::StopEngine, onFailure);
    // No event loop runs between the call and this check, so the failure must have been reported
    // inside run() itself.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], engineFailure);

    bridge().registerChannel();
    // Declared before the client handler, which refers to both this and `asked`, so the handler is
    // removed before they go.
    std::map<QString, MethodResult> answers;
    std::vector<QString> asked;
    ClientHandler client(kMorvantChannel, [&](const QString &method, const QVariant &) -> QCoro::Task<MethodResult> {
        asked.push_back(method);
        // A command with no prepared answer is answered as not implemented, as by a client that
        // does not know it.
        co_return answers.count(method) ? answers.at(method) : MethodResult::notImplemented();
    });
    struct Case
    {
        DockCommand command;
        MethodResult answer;
        std::optional<std::pair<QString, QString>> failure;
    };
    // The answer must be the boolean true. The string "unavailable" would convert to true in a
    // QVariant, and a success without a value is not an error either, yet both must show the
    // failure.
    const Case cases[] = {
        {DockCommand::StartEngine, MethodResult::success(true), std::nullopt},
        {DockCommand::StartEngine, MethodResult::success(false), engineFailure},
        {DockCommand::StopEngine, MethodResult::success(QStringLiteral("unavailable")), engineFailure},
        {DockCommand::StopEngine, MethodResult::success(), engineFailure},
        {DockCommand::InviteGuests, MethodResult::error(QStringLiteral("x")), inviteFailure},
        {DockCommand::InviteGuests, MethodResult::success(true), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(dockCommandMethod(c.command).toStdString());
        failures.clear();
        asked.clear();
        answers[dockCommandMethod(c.command)] = c.answer;
        bridge().run(c.command, onFailure);
        // The handler notes the method before its answer travels back, so events are processed
        // once more below to let the answer reach the bridge.
        ASSERT_TRUE(waitUntil([&] { return !asked.empty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, std::vector<QString>{dockCommandMethod(c.command)});
        if (c.failure) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0], *c.failure);
        } else {
            EXPECT_TRUE(failures.empty());
        }
    }
}

TEST_F(BridgeTest, QuitAppRepliesBeforeTheProgramQuits)
{
    bridge().registerChannel();
    EXPECT_TRUE(callHost(kMorvantChannel, QStringLiteral("quitApp")).isSuccess());
    // callHost() has already run the event loop to fetch the reply, so a quit made before replying
    // would show here as 1.
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    // A name the bridge does not know gets its own kind of answer, not an error.
    EXPECT_EQ(callHost(kMorvantChannel, QStringLiteral("nonsense")).kind, MethodResult::Kind::NotImplemented);
}

namespace {

class MixFileOpenTest : public ::testing::Test
{
protected:
    ~MixFileOpenTest() override
    {
        // The host end is cleared before `open` is destroyed; the client end is cleared too,
        // because one test puts a handler there.
        MethodChannel(kOpenFileChannel, ChannelEnd::Host).setMethodCallHandler({});
        MethodChannel(kOpenFileChannel, ChannelEnd::Client).setMethodCallHandler({});
    }

    QString document(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // The file has to exist, if only empty: canonicalFilePath() gives an empty string for a
        // missing one. The resolved path is returned because the temporary folder may itself lie
        // behind a link.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return QFileInfo(path).canonicalFilePath();
    }
    static QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }

    QStringList takePending()
    {
        const MethodResult result = callHost(kOpenFileChannel, QStringLiteral("takePending"));
        EXPECT_TRUE(result.isSuccess());
        return result.value.toStringList();
    }

    QTemporaryDir dir;
    int forwards = 0;
    // Counts how often the window would be brought forward.
    MixFileOpen open{[this] { ++forwards; }};
};

} // namespace

TEST_F(MixFileOpenTest, DocumentsQueueOnceAndOnlyTheLastEightStay)
{
    open.registerChannel();
    const QString one = document(QStringLiteral("one.tavolune-mix"));
    // The same document three times gives one queue entry but three forwards, since each open
    // should still show the window.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(open.handleOpen({url(one)}));
    EXPECT_EQ(open.pending(), QStringList{one});
    EXPECT_EQ(forwards, 3);

    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << document(QStringLiteral("mix-%1.tavolune-mix").arg(i));
    for (const QString &path : ten)
        open.handleOpen({url(path)});
    // With the first document still queued, eleven different ones have been offered. The last
    // eight stay, mix-2 to mix-9, which is ten.mid(2).
    EXPECT_EQ(takePending(), ten.mid(2));
    EXPECT_TRUE(open.pending().isEmpty());
}

TEST_F(MixFileOpenTest, OnlyMixDocumentsAreTakenInAnyCase)
{
    const QString mix = document(QStringLiteral("Party.TAVOLUNE-MIX"));
    const QString text = document(QStringLiteral("notes.txt"));
    // The web address has the right ending but is not a local file, so neither entry is taken and
    // the call returns false.
    EXPECT_FALSE(open.handleOpen({url(text), QUrl(QStringLiteral("https://example.com/a.tavolune-mix"))}));
    EXPECT_EQ(forwards, 0) << "nothing taken leaves the window where it is";
    // One good document is enough for true; the text file beside it is dropped without spoiling
    // the rest.
    EXPECT_TRUE(open.handleOpen({url(text), url(mix)}));
    EXPECT_EQ(open.pending(), QStringList{mix});
    EXPECT_EQ(forwards, 1);
}

TEST_F(MixFileOpenTest, ALinkedDocumentIsKeptUnderItsResolvedPath)
{
    const QString real = document(QStringLiteral("real.tavolune-mix"));
    const QString link = dir.filePath(QStringLiteral("link.tavolune-mix"));
    ASSERT_TRUE(QFile::link(real, link));
    open.handleOpen({url(link)});
    // The folder "sub" is never made, so the ".." has to be folded away for this path to resolve.
    // Both spellings then name the same file, and one entry remains.
    open.handleOpen({url(dir.filePath(QStringLiteral("sub/../real.tavolune-mix")))});
    EXPECT_EQ(open.pending(), QStringList{real});
}

TEST_F(MixFileOpenTest, AfterTheClientAskedEachDocumentIsSentAtOnce)
{
    open.registerChannel();
    const QString early = document(QStringLiteral("early.tavolune-mix"));
    const QString late = document(QStringLiteral("late.tavolune-mix"));
    QStringList sent;
    // Stands for the client and notes what the host sends; the count of two below also shows that
    // the early document was not sent this way.
    MethodChannel(kOpenFileChannel, ChannelEnd::Client)
        .setMethodCallHandler([&sent](const QString &method, const QVariant &arguments) -> QCoro::Task<MethodResult> {
            if (method == QLatin1String("open"))
                sent << arguments.toString();
            co_return MethodResult::success();
        });
    open.handleOpen({url(early)});
    // The first takePending both empties the queue and tells the host that the client is ready for
    // direct sends.
    EXPECT_EQ(takePending(), QStringList{early});
    EXPECT_TRUE(takePending().isEmpty());

    open.handleOpen({url(late)});
    // Direct sends are not merged as queued ones are: opening the same document twice reaches the
    // client twice.
    open.handleOpen({url(late)});
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent, (QStringList{late, late}));
    EXPECT_TRUE(open.pending().isEmpty());
    // "open" travels only from host to client, so the host does not know it as a request.
    EXPECT_EQ(callHost(kOpenFileChannel, QStringLiteral("open")).kind, MethodResult::Kind::NotImplemented);
}

namespace {

class TokenVaultTest : public ::testing::Test
{
protected:
    // The body runs after the members are built, so the vault is complete when it is registered.
    TokenVaultTest() { TokenVault::registerChannel(vault); }
    ~TokenVaultTest() override { MethodChannel(kTokenVaultChannel, ChannelEnd::Host).setMethodCallHandler({}); }

    static MethodResult call(const QString &method, const QVariant &arguments = {})
    {
        return callHost(kTokenVaultChannel, method, arguments);
    }
    // at() throws when nothing is stored, so a missing item fails the test rather than reading as
    // an empty token.
    QByteArray stored() const { return keychain.items.at({kRefreshTokenService, kRefreshTokenKey}); }

    // Must stay above `vault`, which is built from it and is destroyed before it.
    FakeKeychain keychain;
    TokenVault vault{keychain};
};

} // namespace

TEST_F(TokenVaultTest, WritesAddThenReplaceAndReadsAndDeletesOfNothingAnswerNull)
{
    // The keychain is empty here and answers kItemNotFound to both calls; the vault must turn that
    // into a success with a null value.
    for (const char *method : {"read", "delete"}) {
        const MethodResult result = call(QString::fromLatin1(method));
        EXPECT_TRUE(result.isSuccess()) << method;
        EXPECT_TRUE(result.value.isNull()) << method;
    }
    EXPECT_TRUE(call(QStringLiteral("write"), QVariantMap{{"token", QStringLiteral("first")}}).isSuccess());
    // The accented letter takes two bytes in UTF-8, so the checks on the stored bytes and on the
    // text read back both depend on the encoding.
    EXPECT_TRUE(call(QStringLiteral("write"), QVariantMap{{"token", QStringLiteral("sécond")}}).isSuccess());
    EXPECT_EQ(stored(), QStringLiteral("sécond").toUtf8());
    EXPECT_EQ(call(QStringLiteral("read")).value, QVariant(QStringLiteral("sécond")));
    EXPECT_TRUE(call(QStringLiteral("delete")).isSuccess());
    EXPECT_TRUE(call(QStringLiteral("read")).value.isNull());
    EXPECT_EQ(call(QStringLiteral("forget")).kind, MethodResult::Kind::NotImplemented);
}

TEST_F(TokenVaultTest, AWriteWithoutATokenTouchesNothing)
{
    ASSERT_TRUE(call(QStringLiteral("write"), QVariantMap{{"token", QStringLiteral("kept")}}).isSuccess());
    // Taken after the good write, so the later comparison shows whether any refused call reached
    // the keychain.
    const int writes = keychain.writes;
    // No arguments, a bare string, no token, an empty token, a number and a wrong key. The number
    // 42 would convert to the text "42", so its type has to be checked.
    const QVariant cases[] = {
        QVariant(),
        QVariant(QStringLiteral("bare")),
        QVariantMap{},
        QVariantMap{{"token", QString()}},
        QVariantMap{{"token", 42}},
        QVariantMap{{"refresh", QStringLiteral("x")}},
    };
    for (const QVariant &arguments : cases) {
        const MethodResult result = call(QStringLiteral("write"), arguments);
        EXPECT_EQ(result.code, QStringLiteral("vault_error"));
        EXPECT_EQ(result.message, QStringLiteral("write needs a token"));
    }
    EXPECT_EQ(keychain.writes, writes);
    EXPECT_EQ(stored(), QByteArray("kept"));
}

TEST_F(TokenVaultTest, FailuresNameTheOperationAndStatusAndNeverTheToken)
{
    // Eight bytes: two that can never occur in UTF-8, then a space and "token". The item is put
    // straight into the map, since the vault's write takes only text.
    keychain.items[{kRefreshTokenService, kRefreshTokenKey}] = QByteArray("\xff\xfe token", 8);
    // Read twice to show that the first failure neither removed nor changed the item.
    for (int i = 0; i < 2; ++i) {
        const MethodResult result = call(QStringLiteral("read"));
        EXPECT_EQ(result.code, QStringLiteral("vault_unrecoverable"));
        EXPECT_EQ(result.message, QStringLiteral("keychain item is not a UTF-8 token"));
    }
    EXPECT_TRUE(keychain.items.count({kRefreshTokenService, kRefreshTokenKey})) << "the host never repairs an item";

    // Three different numbers, so a message with another operation's status would be noticed. The
    // fake returns a forced status before it looks at its items, so the damaged one left above
    // plays no part.
    keychain.readStatus = 6;
    keychain.writeStatus = 7;
    keychain.removeStatus = 3;
    const MethodResult read = call(QStringLiteral("read"));
    const MethodResult write = call(QStringLiteral("write"), QVariantMap{{"token", QStringLiteral("s3cret-token")}});
    const MethodResult remove = call(QStringLiteral("delete"));
    EXPECT_EQ(read.code, QStringLiteral("vault_error"));
    EXPECT_EQ(read.message, QStringLiteral("keychain read failed: OSStatus 6"));
    EXPECT_EQ(write.code, QStringLiteral("vault_error"));
    EXPECT_EQ(write.message, QStringLiteral("keychain write failed: OSStatus 7"));
    EXPECT_EQ(remove.code, QStringLiteral("vault_error"));
    EXPECT_EQ(remove.message, QStringLiteral("keychain delete failed: OSStatus 3"));
    EXPECT_FALSE(write.message.contains(QStringLiteral("s3cret")));
}

TEST(SingleInstanceHandOff, ALaterStartHandsItsDocumentsToTheCopyThatHoldsTheClaim)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("instance"));
    using HandOff = SingleInstance::HandOff;
    // Without a copy to answer, the hand-off says so instead of waiting or failing; a later start
    // can then go on to claim.
    EXPECT_EQ(SingleInstance::handOff({QStringLiteral("/a.tavolune-mix")}, socket), HandOff::NoAnswer)
        << "nobody runs yet";

    auto running = SingleInstance::claim(socket);
    ASSERT_TRUE(running);
    EXPECT_FALSE(SingleInstance::claim(socket)) << "the claim is held for the first copy's life";
    // Hand-overs that come before the copy has a receiver (its window) wait for it.
    const QStringList paths = {QStringLiteral("/music/a b.tavolune-mix"), QStringLiteral("/music/ü%.tavolune-mix")};
    EXPECT_EQ(SingleInstance::handOff(paths, socket), HandOff::Taken);
    EXPECT_EQ(SingleInstance::handOff({}, socket), HandOff::Taken);
    // Lets the running copy handle its events while it has no receiver, so the two hand-overs must
    // be kept, not dropped.
    QCoreApplication::processEvents();
    std::vector<QStringList> arrivals;
    running->setReceiver([&arrivals](const QStringList &arrived) { arrivals.push_back(arrived); });
    // Both are delivered, in the order they came, as separate calls: two paths first, then the
    // empty list.
    ASSERT_TRUE(waitUntil([&] { return arrivals.size() == 2; }));
    EXPECT_EQ(arrivals[0], paths);
    EXPECT_TRUE(arrivals[1].isEmpty()) << "a plain start is a reopen";

    // Once the copy ends, the next start claims it; its predecessor's socket file is no obstacle.
    running.reset();
    EXPECT_EQ(SingleInstance::handOff({}, socket), HandOff::NoAnswer);
    // The result is dropped at once, so this claim lasts only for the check.
    EXPECT_TRUE(SingleInstance::claim(socket));

    // The flag and the text file are left out; the ending matches in any case, and the path keeps
    // its own spelling.
    EXPECT_EQ(mixDocumentArguments(
                  {QStringLiteral("--flag"), QStringLiteral("/x/A.Tavolune-Mix"), QStringLiteral("/x/b.txt")}),
              QStringList{QStringLiteral("/x/A.Tavolune-Mix")});
}
