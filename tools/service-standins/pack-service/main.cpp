// The pack service stand-in as a program. It signs the index with the key kept in --key (made on
// first use, owner-only), prints its base address and serves one small pack until it is stopped.
// --print-public-key prints the base64 public key (what the product build pins) and exits. The log
// uploads go to the same services address, so it takes them too (kept in memory, never written) and
// says so at the first one.
#include "ed25519_signer.h"
#include "log_service_standin.h"
#include "pack_service_standin.h"
#include "signing_key_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

namespace {

PackServiceStandin::Pack starterPack()
{
    PackServiceStandin::Pack pack;
    pack.title = QStringLiteral("Starter pack");
    pack.summary = QStringLiteral("Three short warm-up songs to start a first mix with.");
    std::vector<QByteArray> bodies;
    for (char fill : {'a', 'b', 'c'})
        bodies.push_back(QByteArray(64 * 1024, fill));
    pack.versions[1] = PackServiceStandin::publish(
        QStringLiteral("starter"), 1,
        {QStringLiteral("starter-1"), QStringLiteral("starter-2"), QStringLiteral("starter-3")}, bodies);
    pack.currentVersion = 1;
    return pack;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("key"), QStringLiteral("The signing key file (made when missing)."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("The loopback port (0: a free one)."),
                      QStringLiteral("port"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("token"), QStringLiteral("The bearer token required (none: any)."), QStringLiteral("token")});
    parser.addOption({QStringLiteral("print-public-key"), QStringLiteral("Print the public key and exit.")});
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(QStringLiteral("key"))) {
        std::fprintf(stderr, "pack stand-in: --key is required\n");
        return 2;
    }
    std::unique_ptr<Ed25519Signer> signer;
    try {
        signer = loadOrCreateSigningKey(parser.value(QStringLiteral("key")));
    } catch (const std::runtime_error &e) {
        std::fprintf(stderr, "pack stand-in: %s\n", e.what());
        return 1;
    }
    if (parser.isSet(QStringLiteral("print-public-key"))) {
        std::printf("%s\n", signer->publicKey().toBase64().constData());
        return 0;
    }
    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "pack stand-in: --port is not a port number\n");
        return 2;
    }
    PackServiceStandin service(*signer, parser.value(QStringLiteral("token")));
    service.packs[QStringLiteral("starter")] = starterPack();
    LogServiceStandin logs;
    // The first log upload taken is announced once, so a run shows the log sync reaching it.
    service.setOtherRoutes([&logs, &service](const StandinRequest &request) {
        const std::size_t before = logs.uploads().size();
        StandinResponse response = logs.handle(request);
        if (before == 0 && logs.uploads().size() == 1) {
            std::printf("log uploads arrive at %s/api/logs\n", qPrintable(service.baseUrl()));
            std::fflush(stdout);
        }
        return response;
    });
    if (!service.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "pack stand-in: cannot listen on port %u\n", port);
        return 1;
    }
    std::printf("%s\n", qPrintable(service.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
