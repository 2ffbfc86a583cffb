#include "tavolune_program.h"

#include "main_window.h"
#include "mix_file_open.h"
#include "single_instance.h"
#include "widgets/style/app_theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace {

// How long a later start keeps trying to reach a copy that holds the claim but does not listen yet
// (it listens right after claiming, before it builds its window).
constexpr int kHandOffPatienceMs = 10000;
constexpr int kHandOffRetryMs = 20;

QList<QUrl> fileUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

} // namespace

TavoluneProgram::TavoluneProgram() = default;

TavoluneProgram::~TavoluneProgram()
{
    // The window goes first: a hand-over must not reach it while it is destroyed.
    m_window.reset();
    m_instance.reset();
}

bool TavoluneProgram::start(const QStringList &arguments, const QString &socketPath)
{
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList documents = mixDocumentArguments(arguments);
    const QDeadlineTimer patience(kHandOffPatienceMs);
    while (!(m_instance = SingleInstance::claim(socketPath))) {
        const SingleInstance::HandOff handed = SingleInstance::handOff(documents, socketPath);
        if (handed == SingleInstance::HandOff::Taken)
            return false;
        if (handed == SingleInstance::HandOff::OtherUser) {
            // The claim is not this user's to have: this copy runs, on its own.
            std::fprintf(stderr, "tavolune: running without the single-instance claim\n");
            m_instance = SingleInstance::unclaimed();
            break;
        }
        if (patience.hasExpired()) {
            std::fprintf(stderr, "tavolune: another copy is running but does not answer on %s\n",
                         qPrintable(socketPath));
            m_exitCode = 1;
            return false;
        }
        QThread::msleep(kHandOffRetryMs);
    }
    // Before the first widget: every window, dialog and menu draws in the app's own colours.
    applyAppTheme();
    m_window = std::make_unique<MainWindow>();
    MainWindow *window = m_window.get();
    m_instance->setReceiver([window](const QStringList &paths) {
        if (paths.isEmpty())
            window->reopen();
        else
            window->mixFiles().handleOpen(fileUrls(paths));
    });
    window->show();
    if (!documents.isEmpty())
        window->mixFiles().handleOpen(fileUrls(documents));
    return true;
}
