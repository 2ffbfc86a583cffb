#include "main_window.h"

#include "kit/fatal_handler.h"
#include "kit/guarded_application.h"
#include "mix_file_open.h"
#include "single_instance.h"
#include "widgets/style/app_theme.h"

#include <QApplication>
#include <QUrl>

namespace {

QList<QUrl> fileUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

} // namespace

int main(int argc, char *argv[])
{
    GuardedApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolune"));
    QApplication::setOrganizationDomain(QStringLiteral("tavolune.app"));
    QApplication::setQuitOnLastWindowClosed(false);
    installGlobalErrorHandlers();
    applyAppTheme();

    const QStringList documents = mixDocumentArguments(QApplication::arguments().mid(1));
    if (SingleInstance::handOff(documents))
        return 0;

    MainWindow window;
    SingleInstance instance([&window](const QStringList &paths) {
        if (paths.isEmpty())
            window.reopen();
        else
            window.mixFiles().handleOpen(fileUrls(paths));
    });
    instance.listen();
    window.show();
    if (!documents.isEmpty())
        window.mixFiles().handleOpen(fileUrls(documents));
    return QApplication::exec();
}
