// The account service stand-in as a program: prints its base address, then every sign-in code it
// mails (the terminal is the inbox of a run on this machine), and serves until killed. With
// --data-dir it keeps its accounts and tokens in that folder between runs.
#include "account_service_standin.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&args](const char *option) {
        const qsizetype at = args.indexOf(QLatin1String(option));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const auto port = static_cast<quint16>(value("--port").toUInt());
    AccountServiceStandin service(value("--data-dir"));
    if (!service.listen(QHostAddress(QHostAddress::LocalHost), port)) {
        std::fprintf(stderr, "account stand-in: cannot listen on port %u\n", port);
        return 1;
    }
    std::printf("%s\n", qPrintable(service.baseUrl()));
    std::fflush(stdout);
    QObject::connect(&service, &AccountServiceStandin::codeMailed, [](QString email, const QString &code) {
        // The address is what a client typed: no control character reaches the terminal.
        for (QChar &c : email) {
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                c = u'?';
        }
        std::printf("sign-in code for %s: %s\n", qPrintable(email), qPrintable(code));
        std::fflush(stdout);
    });
    return app.exec();
}
