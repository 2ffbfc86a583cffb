/*
 * Builds the program's window and connects the host's services to the client view inside it. The
 * keychain, vault, document opener and supervisor bridge are made before the view, because the
 * view receives the function that registers their channels. The window's frame is stored at each
 * move and resize once the first placement is done, and is read back at the next start. Changes to
 * the screens refit the minimum size. An environment variable turns on two timing marks on stderr.
 */
#include "main_window.h"

#include "app_delegate.h"
#include "app_location.h"
#include "folder_picker/dialog_folder_picker.h"
#include "keychain_secure_store.h"
#include "kit/application_settings.h"
#include "main/connection_settings.h"
#include "main/root_gate.h"
#include "state/guest/pairing_credential_store.h"
#include "mix_file_open.h"
#include "morvant_bridge.h"
#include "token_vault.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/tavolune_app.h"
#include "window_placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cstdio>

namespace {

/// Asks the program to print when its window first painted and when the host's state arrived.
constexpr char kMarkVariable[] = "TAVOLUNE_MARK_FIRST_PAINT";

// Takes the number from a line such as "VmRSS:   123456 kB": mid(6) drops the label, trimming
// drops the padding, and the first word is "123456". A "?" stands for a file or line that could
// not be had.
QString residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return QString::fromLatin1(line.mid(6).trimmed().split(' ').value(0));
    }
    return QStringLiteral("?");
}

// Blocks until the alert closes and returns the clicked button's index in model.buttons, or -1
// when none of them was clicked. The model needs at least one button, since the first becomes the
// default.
int showMoveAlert(const MoveAlertModel &model)
{
    QApplication::setActiveWindow(nullptr);
    QMessageBox box;
    box.setWindowTitle(model.title);
    box.setText(model.title);
    box.setInformativeText(model.informativeText);
    std::vector<QAbstractButton *> buttons;
    for (const QString &title : model.buttons)
        buttons.push_back(box.addButton(title, QMessageBox::AcceptRole));
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.front()));
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

MainWindow::MainWindow(BootOptions options, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Tavolune"));

    // The host's channels, in their order; the client registers them first thing, so it can call
    // them from its first frame. The app-menu channel only carries the host's calls.
    m_keychain = makeSystemKeychain();
    // The vault works on the keychain object m_keychain owns. The members are declared in that
    // order, so the vault is destroyed first.
    m_vault = std::make_unique<TokenVault>(*m_keychain);
    m_mixFiles = std::make_unique<MixFileOpen>([this] { reopen(); });
    MorvantBridge::Platform platform;
    platform.showMoveAlert = showMoveAlert;
    const QString bundle = runningBundlePath();
    // Opens the folder that holds the bundle: for "/Volumes/T/T.app" that is "/Volumes/T". The
    // path is copied into the function, so it does not depend on the window.
    platform.revealBundle = [bundle] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(bundle).absolutePath()));
    };
    // The platform's quit, probe and start functions stay empty here; the bridge puts its own
    // defaults in their place.
    m_bridge = std::make_unique<MorvantBridge>(bundle, std::move(platform));
    HostChannels channels;
    channels.registerAll = [this] {
        TokenVault::registerChannel(*m_vault);
        m_mixFiles->registerChannel();
        m_bridge->registerChannel();
    };

    // The client view, which assembles and starts the client.
    if (!options.engineAddressOverride)
        options.engineAddressOverride = engineAddressOverride();
    // A factory given by the caller wins. The default one opens a keychain of its own for each
    // store it makes.
    if (!options.account.pairingSecrets)
        options.account.pairingSecrets = [] {
            return std::make_unique<KeychainSecureStore>(makeSystemKeychain(),
                                                         PreferencePairingCredentialStore::kSecureService);
        };
    if (!options.folderPicker)
        options.folderPicker = std::make_shared<DialogFolderPicker>(this);
    // The options are moved away here, so each default has to be filled in above this line.
    m_client = new ClientView(std::move(channels), std::move(options), this);
    setCentralWidget(m_client);
    markFirstPaintWhenAsked();

    // Size and place.
    fitMinimumToScreen();
    watchScreens();
    // Comes after the minimum size is fitted, because resize() cannot go below that minimum.
    placeOnLaunch();

    m_delegate = std::make_unique<AppDelegate>(*this, *m_bridge);

    // The launch check, once this start-up has returned.
    QTimer::singleShot(
        0, this, [this] { m_bridge->runLaunchTasks(QProcessEnvironment::systemEnvironment(), currentAppLocation()); });
}

MainWindow::~MainWindow()
{
    // The client goes while the window around it is whole and the host's channels still serve it.
    delete m_client;
}

void MainWindow::reopen()
{
    // The delegate is made near the end of the constructor, while the document opener can already
    // call this; until then the call does nothing.
    if (m_delegate)
        m_delegate->reopen();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing only hides: the program keeps running, and a second start (or the tray icon, where
    // there is one) shows the window again.
    hide();
    event->ignore();
}

// Takes the window's own screen, then the primary one, then the first in the list. With no screen
// at all the size rule gets an empty value. Before the native window exists, the frame margins
// count as zero.
void MainWindow::fitMinimumToScreen()
{
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().front();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize minimum = fittedMinimumContentSize(screen ? std::optional(screen->availableGeometry()) : std::nullopt,
                                                   margins);
    if (minimumSize() != minimum)
        setMinimumSize(minimum);
}

void MainWindow::watchScreens()
{
    winId(); // makes the window handle, whose screen changes are watched
    QPointer<MainWindow> self(this);
    auto refit = [self] {
        if (self)
            self->fitMinimumToScreen();
    };
    if (QWindow *window = windowHandle())
        connect(window, &QWindow::screenChanged, this, refit);
    // Serves the screens present now and, through screenAdded, those plugged in later. A
    // connection ends with its QScreen object, so a removed screen needs no cleanup.
    auto watch = [this, refit](QScreen *screen) { connect(screen, &QScreen::availableGeometryChanged, this, refit); };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [watch, refit](QScreen *screen) {
        watch(screen);
        refit();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, refit);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, refit);
}

void MainWindow::placeOnLaunch()
{
    QScreen *main = QGuiApplication::primaryScreen();
    if (!main && !QGuiApplication::screens().isEmpty())
        main = QGuiApplication::screens().front();
    const auto settings = applicationSettings();
    settings->beginGroup(kFrameKey);
    const QRect saved = settings->value(QStringLiteral("frame")).toRect();
    // The window has not been shown yet, so the title bar's height comes from the last run; a
    // first run takes 0.
    const int titleBar = settings->value(QStringLiteral("titleBar"), 0).toInt();
    settings->endGroup();
    const QMargins margins(0, titleBar, 0, 0);
    const QRect fallback = defaultFrame(main ? std::optional(main->availableGeometry()) : std::nullopt, margins);
    std::vector<QRect> areas;
    for (QScreen *screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    // A missing entry reads as a null rectangle, which is not valid and so counts as no saved
    // frame.
    const QRect frame = restoredFrame(saved.isValid() ? std::optional(saved) : std::nullopt, titleBar, areas, fallback);
    move(frame.topLeft());
    // move() takes the corner of the outer frame but resize() takes the size of the content. A
    // frame 630 high with a title bar of 30 therefore gives a content height of 600.
    resize(frame.size().shrunkBy(margins));
    // Until this is set, move and resize events store nothing, so the saved frame cannot be
    // overwritten before it has been read and applied.
    m_placed = true;
    saveFrame();
}

void MainWindow::saveFrame()
{
    if (!m_placed)
        return;
    const auto settings = applicationSettings();
    settings->beginGroup(kFrameKey);
    const QRect frame = frameGeometry();
    settings->setValue(QStringLiteral("frame"), frame);
    // The difference covers all vertical decoration: a frame of 630 around a content of 600 stores
    // 30.
    settings->setValue(QStringLiteral("titleBar"), frame.height() - geometry().height());
    settings->endGroup();
}

// Neither closing nor the destructor stores the frame, so each move has to.
void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    saveFrame();
}

void MainWindow::markFirstPaintWhenAsked()
{
    // A variable that is set but empty counts as not asked for.
    if (qEnvironmentVariableIsEmpty(kMarkVariable))
        return;
    // Whichever widget of this window paints first; the client view itself is covered by its screens.
    m_firstPaintPending = true;
    // A filter on the application sees the events of all its widgets, so it goes in only when
    // asked for and comes out after the first match.
    qApp->installEventFilter(this);
    auto watchHydration = [this] {
        // app() has to exist by now, which is why the other branch below waits for appShown.
        RootGate &gate = m_client->app()->rootGate()->gate();
        connect(&gate, &RootGate::hydrated, this,
                [] { std::fprintf(stderr, "tavolune: hydrated rss-kb=%s\n", qPrintable(residentKilobytes())); });
    };
    // The start-up may have shown the application root already, inside the client view's constructor.
    if (m_client->app())
        watchHydration();
    else
        connect(m_client, &ClientView::appShown, this, watchHydration);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The pending flag is tested first to keep the other events cheap. isWidgetType() makes the
    // cast valid, and the window comparison leaves out paints in dialogs and other windows.
    if (m_firstPaintPending && event->type() == QEvent::Paint && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        m_firstPaintPending = false;
        qApp->removeEventFilter(this);
        // After this paint returns, the frame is on its way to the screen.
        QTimer::singleShot(0, this, [] {
            std::fprintf(stderr, "tavolune: first-paint epoch-ms=%lld\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        });
    }
    // The paint event is passed on, so the widget still draws itself.
    return QMainWindow::eventFilter(watched, event);
}
