#include "engine_standin.h"
#include "standin_account_answers.h"
#include "standin_diagnostics_answers.h"
#include "standin_lasting.h"
#include "standin_library.h"
#include "standin_state_store.h"
#include "standin_world.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// "standin-engine-behaviour.json" in the working folder steers a run (tests write it):
//   "single_instance_blocked": {"holder_pid": N} (or {}): print the marker line and exit 3
//   "child": true: start a child in the engine's process group and print "child pid N"
// The HTTP keys of the same file are read per request (EngineStandin::setBehaviourFile).
boost::json::object startBehaviour(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The error code overload does not throw on malformed JSON; such a file counts as a missing
    // one and the run starts normally.
    boost::system::error_code ec;
    auto value = boost::json::parse(file.readAll().toStdString(), ec);
    return !ec && value.is_object() ? value.get_object() : boost::json::object{};
}

// The handler writes to [1] and the event loop reads from [0]. Global because a signal handler is
// given no context pointer.
int g_termPipe[2] = {-1, -1};

// Only async-signal-safe calls such as write() are allowed in a handler, so it just wakes the
// event loop, where the real work is done.
void onTerm(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_termPipe[1], &byte, 1);
}

/// Told to stop, the engine first lets the account service answer what it asked (a refresh that
/// rotated the session would otherwise leave the next run with a spent token), for 5 s at most, then
/// ends as the signal ends it.
void stopGracefullyOnTerm(QCoreApplication &app)
{
    // The pair exists before the handler is installed, so the handler never writes to -1. If
    // either step fails, SIGTERM keeps its previous action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_termPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(g_termPipe[0], &byte, 1);
        // A further SIGTERM starts no second wait; the first one's time limit stands.
        notifier->setEnabled(false);
        // With the default action restored, the raised signal kills the process, so a parent sees
        // death by SIGTERM (143 in a shell, 128 + 15) and not a normal exit. No destructors run.
        const auto end = [] {
            std::signal(SIGTERM, SIG_DFL);
            std::raise(SIGTERM);
        };
        // Whichever calls `end` first ends the process, so the timer matters only while an account
        // request stays unanswered.
        QTimer::singleShot(5000, &app, end);
        standin::whenAccountRequestsAnswered(end);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // Must precede the application object, which loads the platform plugin as it is constructed.
    // It replaces an inherited value, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavolune-engine-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in audio engine for development and tests"));
    parser.addHelpOption();
    QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to bind."), QStringLiteral("address"),
                                  QStringLiteral("127.0.0.1"));
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Engine port (0: any free)."),
                                  QStringLiteral("port"), QStringLiteral("6789"));
    QCommandLineOption imageOption(QStringLiteral("image-port"), QStringLiteral("Image port (0: any free)."),
                                   QStringLiteral("port"), QStringLiteral("6790"));
    QCommandLineOption librarySongsOption(
        QStringLiteral("library-songs"), QStringLiteral("The number of songs of the generated library it serves."),
        QStringLiteral("count"), QString::number(standin::StandinLibrary::kDefaultSongs));
    QCommandLineOption accountBaseOption(
        QStringLiteral("account-base"),
        QStringLiteral("Run the engine's account against this account service (the account stand-in)."),
        QStringLiteral("url"));
    // The user id keeps users of one machine apart: with /tmp as the temporary folder, user 1000
    // gets /tmp/tavolune-1000.
    QCommandLineOption diagnosticsOption(QStringLiteral("diagnostics-dir"),
                                         QStringLiteral("The client's bundle folder, the only place bundles are read."),
                                         QStringLiteral("folder"),
                                         QDir::tempPath() + QStringLiteral("/tavolune-%1").arg(::geteuid()));
    QCommandLineOption crashOption(
        QStringLiteral("crash-dir"), QStringLiteral("Where the engine's crash reports lie."), QStringLiteral("folder"),
        QDir::tempPath() + QStringLiteral("/tavolune-engine-standin-crashes-%1").arg(::geteuid()));
    QCommandLineOption dataOption(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the engine's state (its account session, settings, packs, mixes) in this folder between "
                       "runs, and the setlists and recordings it saves (none: nothing is kept)."),
        QStringLiteral("folder"));
    QCommandLineOption mixLimitOption(
        QStringLiteral("mix-limit"), QStringLiteral("The most sections a mix may grow to."), QStringLiteral("sections"),
        QString::number(standin::StandinWorld::kDefaultMixLimit));
    parser.addOptions({hostOption, portOption, imageOption, librarySongsOption, accountBaseOption, diagnosticsOption,
                       crashOption, dataOption, mixLimitOption});
    // Prints the help or an unknown-option error and exits by itself, so the code below sees only
    // known options.
    parser.process(app);

    EngineStandin::Options options;
    options.address = QHostAddress(parser.value(hostOption));
    bool portOk = false;
    bool imageOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const uint imagePort = parser.value(imageOption).toUInt(&imageOk);
    // A port that is not a number also reads as 0, so the flags tell it from a real 0. The range
    // is checked before the narrowing casts, where 65536 would wrap to 0 and mean any free port.
    // The address must be a literal IP; a host name gives a null address.
    if (options.address.isNull() || !portOk || !imageOk || port > 65535 || imagePort > 65535) {
        std::fprintf(stderr, "tavolune-engine-standin: bad --host, --port or --image-port\n");
        return 2;
    }
    options.port = static_cast<quint16>(port);
    options.imagePort = static_cast<quint16>(imagePort);

    const QString behaviourPath = QDir::current().filePath(QStringLiteral("standin-engine-behaviour.json"));
    const auto behaviour = startBehaviour(behaviourPath);
    // The key's presence is enough, whatever its value. {"holder_pid": 42} prints the marker
    // followed by " holder_pid=42"; a pid that is not an integer is left out.
    if (const auto *blocked = behaviour.if_contains("single_instance_blocked")) {
        std::string line = "APP_SERVER_SINGLE_INSTANCE_BLOCKED";
        if (blocked->is_object()) {
            if (const auto *holder = blocked->get_object().if_contains("holder_pid"); holder && holder->is_int64())
                line += " holder_pid=" + std::to_string(holder->get_int64());
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return 3;
    }
    if (const auto *child = behaviour.if_contains("child"); child && child->is_bool() && child->get_bool()) {
        // The child stays in this process group and is forked before the engine opens its ports.
        // If exec fails it leaves through _exit(), which skips the exit handlers and output
        // buffers copied from the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "100000", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        std::printf("child pid %d\n", static_cast<int>(pid));
        std::fflush(stdout);
    }

    EngineStandin engine;
    engine.setReportsReceiveMarks(true);
    engine.setBehaviourFile(behaviourPath.toStdString());
    bool songsOk = false;
    const int librarySongs = parser.value(librarySongsOption).toInt(&songsOk);
    if (!songsOk || librarySongs < 1 || librarySongs > 1'000'000) {
        std::fprintf(stderr, "tavolune-engine-standin: --library-songs takes a count from 1 to 1000000\n");
        return 2;
    }
    bool limitOk = false;
    const int mixLimit = parser.value(mixLimitOption).toInt(&limitOk);
    if (!limitOk || mixLimit < 1 || mixLimit > 100'000) {
        std::fprintf(stderr, "tavolune-engine-standin: --mix-limit takes a count from 1 to 100000\n");
        return 2;
    }
    engine.setKnob("mix_limit", mixLimit);
    // The mixes it makes are made of the songs of its library.
    engine.setKnob("mix_from_library", true);
    standin::installLibraryAnswers(engine, std::make_shared<standin::StandinLibrary>(librarySongs));
    // What the last run kept comes back before the account's answers read their session from it.
    standin::keepBetweenRuns(engine, std::make_shared<standin::StandinStateStore>(parser.value(dataOption)));
    if (parser.isSet(accountBaseOption))
        standin::installAccountServiceAnswers(engine, parser.value(accountBaseOption));
    standin::installDiagnosticsAnswers(engine, parser.value(diagnosticsOption), parser.value(crashOption));
    // Started only after the answers are installed, so the first request already finds them.
    if (!engine.start(options)) {
        std::fprintf(stderr, "tavolune-engine-standin: %s\n", qPrintable(engine.errorString()));
        return 1;
    }
    stopGracefullyOnTerm(app);
    // Read back from the engine, because a requested port of 0 is known only after the start. The
    // flush matters when stdout is a pipe: the line would otherwise sit in the buffer while the
    // event loop runs.
    std::printf("listening %u %u\n", engine.port(), engine.imagePort());
    std::fflush(stdout);
    return QGuiApplication::exec();
}
