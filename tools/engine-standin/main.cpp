#include "engine_standin.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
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
    parser.addOptions({hostOption, portOption, imageOption});
    parser.process(app);

    EngineStandin::Options options;
    options.address = QHostAddress(parser.value(hostOption));
    bool portOk = false;
    bool imageOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const uint imagePort = parser.value(imageOption).toUInt(&imageOk);
    if (options.address.isNull() || !portOk || !imageOk || port > 65535 || imagePort > 65535) {
        std::fprintf(stderr, "tavolune-engine-standin: bad --host, --port or --image-port\n");
        return 2;
    }
    options.port = static_cast<quint16>(port);
    options.imagePort = static_cast<quint16>(imagePort);

    EngineStandin engine;
    engine.setReportsReceiveMarks(true);
    if (!engine.start(options)) {
        std::fprintf(stderr, "tavolune-engine-standin: %s\n", qPrintable(engine.errorString()));
        return 1;
    }
    std::printf("listening %u %u\n", engine.port(), engine.imagePort());
    std::fflush(stdout);
    return QGuiApplication::exec();
}
