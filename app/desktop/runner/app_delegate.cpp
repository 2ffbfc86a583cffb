/*
 * Connects the main window's menu bar and the tray icon to the engine bridge and to the client
 * behind the method channel. Both engine menus are refilled from a new bridge snapshot each time
 * they open, and their entries go to the bridge as commands. Settings and feedback are requests to
 * the client: the window comes forward, the question is sent, and an alert appears unless the
 * answer is true. Replies can arrive late, so they hold the delegate through a QPointer.
 */
#include "app_delegate.h"

#include "kit/fatal_handler.h"
#include "kit/method_channel.h"
#include "morvant_bridge.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaType>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

const QString kAppMenuChannel = QStringLiteral("com.tavolune.app/app_menu");

// The type is tested because QVariant also converts strings: "offline" would become true under
// `toBool` and hide a refusal.
bool answeredTrue(const MethodResult &result)
{
    return result.isSuccess() && result.value.typeId() == QMetaType::Bool && result.value.toBool();
}

// `method` is taken by value so that the coroutine keeps its own copy while it waits for the
// answer.
QCoro::Task<MethodResult> askClient(QString method)
{
    co_return co_await MethodChannel(kAppMenuChannel, ChannelEnd::Host).invokeMethod(method);
}

} // namespace

// The window and the bridge are held by reference and must outlive this object. Without a system
// tray the menu bar is the only part built.
AppDelegate::AppDelegate(QMainWindow &window, MorvantBridge &bridge, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_bridge(bridge)
{
    buildMenuBar(*m_window.menuBar());
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(QIcon::fromTheme(QStringLiteral("audio-x-generic")), this);
        m_tray->setToolTip(QStringLiteral("Tavolune"));
        // The menu has no parent, since a QMenu can only have a widget as one, and the tray icon
        // does not take ownership of it. The destructor deletes it.
        m_trayMenu = new QMenu;
        connect(m_trayMenu, &QMenu::aboutToShow, this, [this] {
            m_trayMenu->clear();
            fillEngineMenu(*m_trayMenu);
            m_trayMenu->addSeparator();
            m_trayMenu->addAction(QStringLiteral("Show Window"), this, &AppDelegate::reopen);
            m_trayMenu->addAction(QStringLiteral("Quit"), qApp, &QApplication::quit);
        });
        m_tray->setContextMenu(m_trayMenu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons are left out, among them the context click, so opening the tray menu
            // does not also bring the window forward.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                reopen();
        });
        m_tray->show();
    }
}

AppDelegate::~AppDelegate()
{
    delete m_trayMenu;
}

// Picks the sentence for the word the client gave as its reason. The match is exact: "covered"
// gives the advice to close the page. No answer, a value that is not a string (such as false) and
// an unknown word all give the general text at the end.
QString AppDelegate::settingsFailureText(const std::optional<QVariant> &answer)
{
    static const std::pair<const char *, const char *> kTexts[] = {
        {"signin", "Settings open after you choose how to use Tavolune. Finish the step on this screen first."},
        {"offline", "Settings open once Tavolune reaches its engine. Reconnect from this screen first."},
        {"setup", "Settings open once the first-time setup is finished. Finish the steps on this screen first."},
        {"joining", "Settings aren't available while you join a mix. Finish joining on this screen, or go back."},
        {"unreadable",
         "Your saved settings couldn't be read, so Settings can't open yet. Use Try again on this screen."},
        {"covered", "Close this page to open Settings."},
    };
    if (answer && answer->typeId() == QMetaType::QString) {
        const QString word = answer->toString();
        for (const auto &[key, text] : kTexts) {
            if (word == QLatin1String(key))
                return QString::fromUtf8(text);
        }
    }
    return QStringLiteral("Settings couldn't open from here. Try again once Tavolune has finished starting.");
}

QString AppDelegate::supportAddress()
{
    // The base is joined at compile time, so it must be a string literal, and it should not end in
    // a slash.
    return QStringLiteral(TAVOLUNE_WEB_BASE) + QStringLiteral("/support");
}

void AppDelegate::reopen()
{
    // `show` alone leaves a minimised window minimised. `showNormal` is kept to that case because
    // it would also undo a maximised window.
    if (m_window.isMinimized())
        m_window.showNormal();
    m_window.show();
    bringForward();
}

void AppDelegate::bringForward()
{
    m_window.raise();
    m_window.activateWindow();
}

// Blocks until the box is closed, but runs an event loop meanwhile, so other events are still
// handled. The label is looked up after `setInformativeText`, which creates it, under the name Qt
// gives it; if it isn't found, the box still appears with its usual text handling.
void AppDelegate::alert(const QString &title, const QString &text, const QString &address)
{
    QMessageBox box(&m_window);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(address.isEmpty() ? text : text + u'\n' + address);
    // An address is there to be copied: whole on its own line, and selectable.
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        informative && !address.isEmpty()) {
        informative->setWordWrap(false);
        informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    box.exec();
}

void AppDelegate::buildMenuBar(QMenuBar &bar)
{
    QMenu *app = bar.addMenu(QStringLiteral("Tavolune"));
    app->addAction(QStringLiteral("Settings…"), QKeySequence::Preferences, this, &AppDelegate::openSettings);
    app->addAction(QStringLiteral("Send Feedback…"), this, &AppDelegate::sendFeedback);
    app->addSeparator();
    app->addAction(QStringLiteral("Quit Tavolune"), QKeySequence::Quit, qApp, &QApplication::quit);
    QMenu *engine = bar.addMenu(QStringLiteral("Engine"));
    // The Engine menu is empty until it is first opened, and refilled on each opening so that it
    // follows the engine's phase.
    connect(engine, &QMenu::aboutToShow, this, [this, engine] {
        engine->clear();
        fillEngineMenu(*engine);
    });
    QMenu *help = bar.addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("Tavolune Help and Support"), this, &AppDelegate::openSupport);
}

void AppDelegate::fillEngineMenu(QMenu &menu)
{
    // One snapshot supplies both the phase and the invite state, so the entries agree with each
    // other. The caller clears the menu first; this method only appends, which lets the tray menu
    // add its own entries after these.
    const MorvantSnapshot snapshot = m_bridge.snapshot();
    for (const DockMenuModel::Item &item : DockMenuModel::make(snapshot.phase, snapshot.canInvite).items) {
        QAction *action = menu.addAction(item.title);
        action->setEnabled(item.enabled);
        switch (item.kind) {
        // The status line has no command, so it gets a separator instead of a connection.
        case DockMenuModel::Kind::Status:
            menu.addSeparator();
            break;
        case DockMenuModel::Kind::InviteGuests:
            connect(action, &QAction::triggered, this, [this] { runDockCommand(DockCommand::InviteGuests); });
            break;
        case DockMenuModel::Kind::StartEngine:
            connect(action, &QAction::triggered, this, [this] { runDockCommand(DockCommand::StartEngine); });
            break;
        case DockMenuModel::Kind::StopEngine:
            connect(action, &QAction::triggered, this, [this] { runDockCommand(DockCommand::StopEngine); });
            break;
        }
    }
}

void AppDelegate::runDockCommand(DockCommand command)
{
    // Invite Guests opens a dialog in the window, so the window comes forward first.
    if (command == DockCommand::InviteGuests)
        reopen();
    // The bridge may call back after this object is gone; the QPointer is null by then and the
    // message is dropped.
    QPointer<AppDelegate> self(this);
    m_bridge.run(command, [self](const QString &title, const QString &message) {
        if (self)
            self->alert(title, message);
    });
}

// The alert with the address to copy appears only when the desktop reports that it could not open
// the page.
void AppDelegate::openSupport()
{
    const QString address = supportAddress();
    if (!QDesktopServices::openUrl(QUrl(address)))
        alert(QStringLiteral("Help and support"),
              QStringLiteral("The support page couldn't open. Copy this link into your browser."), address);
}

void AppDelegate::sendFeedback()
{
    reopen();
    QPointer<AppDelegate> self(this);
    // The delegate is passed as a parameter, not captured: captures live in the lambda object, a
    // temporary that is gone once this statement ends, while parameters are copied into the
    // coroutine and last until it finishes.
    fireAndForget(
        [](QPointer<AppDelegate> delegate) -> QCoro::Task<> {
            const MethodResult result = co_await askClient(QStringLiteral("sendFeedback"));
            if (delegate && !answeredTrue(result))
                delegate->alert(QStringLiteral("Send feedback"),
                                QStringLiteral("The feedback box couldn't open. Open Settings in Tavolune and use "
                                               "Send feedback there."));
        }(self),
        QStringLiteral("send feedback"));
}

// Works like `sendFeedback`, but the client can give a reason for refusing. If it answers "setup",
// `answeredTrue` is false and `settingsFailureText` turns the word into its sentence. A failed
// call carries no answer and leads to the general text.
void AppDelegate::openSettings()
{
    reopen();
    QPointer<AppDelegate> self(this);
    fireAndForget(
        [](QPointer<AppDelegate> delegate) -> QCoro::Task<> {
            const MethodResult result = co_await askClient(QStringLiteral("openSettings"));
            // Tested after the wait, since the delegate may have been destroyed while the client
            // was answering.
            if (!delegate || answeredTrue(result))
                co_return;
            const std::optional<QVariant> answer = result.isSuccess() ? std::optional<QVariant>(result.value)
                                                                      : std::nullopt;
            delegate->alert(QStringLiteral("Settings"), settingsFailureText(answer));
        }(self),
        QStringLiteral("open settings"));
}
