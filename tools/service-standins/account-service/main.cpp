// The account service stand-in as a program: prints its base address, then every sign-in code it
// mails (the terminal is the inbox of a run on this machine), and serves until killed.
#include "account_service_standin.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--port")); at >= 0 && at + 1 < args.size())
        port = static_cast<quint16>(args.at(at + 1).toUInt());
    AccountServiceStandin service;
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
