#include "widgets/account/waiting_room_page.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/log/first_contact_telemetry.h"
#include "kit/preferences.h"
#include "services/diagnostics/diagnostics_send.h"
#include "widgets/account/page_parts.h"
#include "widgets/account/your_computers_section.h"
#include "widgets/guests/host_pick_card.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/links/url_opener.h"
#include "widgets/style/palette.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kWaitingRoomPageTag = QStringLiteral("waiting-room");

/// A picture scaled to fit its width and the fixed height, centred; hidden from accessibility.
class FittedPicture : public QWidget
{
public:
    FittedPicture(QPixmap pixmap, int height, QWidget *parent)
        : QWidget(parent)
        , m_pixmap(std::move(pixmap))
    {
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_pixmap.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = m_pixmap.size().scaled(size(), Qt::KeepAspectRatio);
        painter.drawPixmap(QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                           m_pixmap);
    }

private:
    QPixmap m_pixmap;
};

/// A found host: the whole card and its "Connect" pick the host.
QWidget *hostCard(const DiscoveredHost &host, std::function<void()> pick, QWidget *parent)
{
    auto *card = new HostPickCard(host, QStringLiteral("On this Wi-Fi"), pick, parent);
    card->setObjectName(QStringLiteral("waiting-room-host-") + host.address + u':' + QString::number(host.port));
    auto *connectButton = new QPushButton(QStringLiteral("Connect"), card);
    QObject::connect(connectButton, &QPushButton::clicked, card, [pick] { pick(); });
    card->row()->addWidget(connectButton);
    return card;
}

} // namespace

namespace {

// The browse holds the service: a page that goes mid-browse leaves it to finish.
QCoro::Task<DiscoveryOutcome> discoverHolding(std::shared_ptr<MdnsDiscoveryService> service)
{
    auto task = service->discover();
    co_return co_await std::move(task);
}

} // namespace

std::function<QCoro::Task<DiscoveryOutcome>()> waitingRoomDiscovery(ServiceBrowserFactory browsers, Clock &clock)
{
    auto holder = std::make_shared<std::shared_ptr<MdnsDiscoveryService>>();
    return [holder, browsers = std::move(browsers), &clock] {
        if (!*holder)
            *holder = std::make_shared<MdnsDiscoveryService>(browsers, clock);
        return discoverHolding(*holder);
    };
}

std::vector<WaitingRoomTourShot> waitingRoomTourShots()
{
    return {{QStringLiteral(":/assets/waiting_room/mix-deck.png"),
             QStringLiteral("Your computer mixes the music. The colored blocks show the songs and vocals together.")},
            {QStringLiteral(":/assets/waiting_room/phone-remote.png"),
             QStringLiteral("Connect your phone to your computer to control the mix over Wi-Fi.")}};
}

// ---- desktop link actions ----

DesktopWaitingRoomLinks::DesktopWaitingRoomLinks(DiagnosticsSaveDialog &saveDialog, QString address)
    : m_saveDialog(saveDialog)
    , m_address(std::move(address))
{}

void DesktopWaitingRoomLinks::copy()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_address, QClipboard::Clipboard);
}

bool DesktopWaitingRoomLinks::email(const QString &mailto)
{
    try {
        return UrlOpener::launch(QUrl(mailto));
    } catch (const std::exception &e) {
        AppLog::w(kWaitingRoomPageTag, QStringLiteral("mailto launch failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        AppLog::w(kWaitingRoomPageTag, QStringLiteral("mailto launch failed"), "unknown exception");
    }
    return false;
}

QCoro::Task<> DesktopWaitingRoomLinks::share()
{
    const QString address = m_address;
    auto choose = m_saveDialog.chooseSavePath(QString::fromUtf16(kWaitingRoomShareSubject) + QStringLiteral(".txt"));
    const std::optional<QString> path = co_await std::move(choose);
    if (!path)
        co_return;
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("could not open the file: " + file.errorString().toStdString());
    const QByteArray bytes = address.toUtf8();
    if (file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write the file: " + file.errorString().toStdString());
    if (!file.commit())
        throw std::runtime_error("could not save the file: " + file.errorString().toStdString());
}

// ---- the page ----

WaitingRoomPage::WaitingRoomPage(WaitingRoomOptions options, WaitingRoomServices services, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("waiting-room"));
    QVBoxLayout *column = centredScrollColumn(this, 520, 14);
    QWidget *content = column->parentWidget();

    auto *title = wrappedLabel(QStringLiteral("Get Tavolune on your computer"), content, "waiting-room-title");
    title->setFont(scaledFont(title->font(), 1.6, true));
    column->addWidget(title);
    column->addWidget(wrappedLabel(QStringLiteral("Tavolune needs a computer with your music files. Your phone is the "
                                             "remote, and it's how friends join your mix."),
                              content, "waiting-room-lead"));

    m_truth = wrappedLabel(QString(), content);
    column->addWidget(m_truth);
    m_found = new QWidget(content);
    m_found->setObjectName(QStringLiteral("waiting-room-found"));
    m_foundColumn = new QVBoxLayout(m_found);
    m_foundColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_found);
    m_yourComputers = new YourComputersSection(m_services.accountHosts, content);
    column->addWidget(m_yourComputers);

    if (m_services.makeClipboardOffer)
        if (QWidget *offer = m_services.makeClipboardOffer(content))
            column->addWidget(offer);

    auto *join = keyedButton(QStringLiteral("Join a mix"), "waiting-room-join", content);
    connect(join, &QPushButton::clicked, this, [this] {
        if (m_options.onJoin)
            m_options.onJoin();
    });
    column->addWidget(join);
    auto *find = keyedButton(QStringLiteral("Find my computer"), "waiting-room-find", content);
    connect(find, &QPushButton::clicked, this, [this] { findMyComputer(); });
    column->addWidget(find);
    m_findReason = wrappedLabel(QStringLiteral("Tavolune looks for your computer on this Wi-Fi. Your phone may ask to allow "
                                          "finding devices on your local network."),
                           content, "waiting-room-find-reason");
    column->addWidget(m_findReason);

    auto *getIt = new QFrame(content);
    getIt->setObjectName(QStringLiteral("waiting-room-get-it"));
    getIt->setFrameShape(QFrame::StyledPanel);
    {
        auto *card = new QVBoxLayout(getIt);
        auto *heading = new QLabel(QStringLiteral("Get it on your computer"), getIt);
        heading->setFont(scaledFont(heading->font(), 1.2, true));
        card->addWidget(heading);
        card->addWidget(wrappedLabel(QStringLiteral("On your computer, open this address to download Tavolune."), getIt));
        QLabel *url = makeSelectableLabel(waitingRoomShownAddress(waitingRoomDownloadAddress()), getIt);
        url->setObjectName(QStringLiteral("waiting-room-get-url"));
        url->setFont(scaledFont(url->font(), 1.8, true));
        url->setWordWrap(true);
        card->addWidget(url);
        auto *actions = new QHBoxLayout;
        auto *share = keyedButton(QStringLiteral("Share…"), "waiting-room-share", getIt);
        connect(share, &QPushButton::clicked, this,
                [this] { fireAndForget(this->share(), QStringLiteral("waiting room share")); });
        auto *mail = keyedButton(QStringLiteral("Email it to myself"), "waiting-room-email", getIt);
        connect(mail, &QPushButton::clicked, this, [this] { email(); });
        auto *copyButton = keyedButton(QStringLiteral("Copy link"), "waiting-room-copy", getIt);
        connect(copyButton, &QPushButton::clicked, this, [this] { copy(); });
        for (QPushButton *b : {share, mail, copyButton})
            actions->addWidget(b);
        actions->addStretch();
        card->addLayout(actions);
    }
    column->addWidget(getIt);

    auto *tour = new QWidget(content);
    tour->setObjectName(QStringLiteral("waiting-room-tour"));
    {
        auto *tourColumn = new QVBoxLayout(tour);
        tourColumn->setContentsMargins(0, 0, 0, 0);
        auto *heading = new QLabel(QStringLiteral("What it looks like"), tour);
        heading->setFont(scaledFont(heading->font(), 1.2, true));
        tourColumn->addWidget(heading);
        tourColumn->addWidget(wrappedLabel(QStringLiteral("Pictures of Tavolune. Nothing here plays."), tour));
        for (const WaitingRoomTourShot &shot : m_services.tour) {
            tourColumn->addWidget(new FittedPicture(QPixmap(shot.assetPath), 220, tour));
            QLabel *caption = wrappedLabel(shot.caption, tour);
            caption->setAlignment(Qt::AlignHCenter);
            tourColumn->addWidget(caption);
        }
    }
    column->addWidget(tour);

    if (m_options.onStartOver) {
        auto *startOver = textButton(QStringLiteral("Start over"), "waiting-room-start-over", content);
        connect(startOver, &QPushButton::clicked, this, [this] { m_options.onStartOver(); });
        column->addWidget(startOver, 0, Qt::AlignLeft);
    }
    column->addStretch();
    refresh();
}

WaitingRoomPage::~WaitingRoomPage() = default;

void WaitingRoomPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    afterFrame(this, [this] {
        if (m_services.telemetry)
            m_services.telemetry->record(FirstContactStage::WaitingRoom);
        readBrowseOk();
    });
}

void WaitingRoomPage::readBrowseOk()
{
    bool ok = false;
    try {
        ok = m_services.preferences && m_services.preferences->getBool(kBrowseOkKey).value_or(false);
    } catch (const std::exception &e) {
        AppLog::w(kWaitingRoomPageTag, QStringLiteral("could not read the browse consent"), QString::fromUtf8(e.what()));
    }
    m_browseOk = ok;
    refresh();
    if (ok)
        startBrowsing();
}

void WaitingRoomPage::allowBrowse()
{
    m_browseOk = true;
    try {
        if (m_services.preferences)
            m_services.preferences->setBool(kBrowseOkKey, true);
    } catch (const std::exception &e) {
        AppLog::w(kWaitingRoomPageTag, QStringLiteral("could not persist the browse consent"), QString::fromUtf8(e.what()));
    }
    refresh();
    startBrowsing();
}

void WaitingRoomPage::startBrowsing()
{
    fireAndForget(browse(), QStringLiteral("waiting room browse"));
    if (!m_services.clock)
        return;
    m_browseTimer = m_services.clock->createTimer();
    connect(m_browseTimer.get(), &Timer::timeout, this, [this] {
        if (!m_browsing)
            fireAndForget(browse(), QStringLiteral("waiting room browse"));
    });
    m_browseTimer->start(kBrowseEvery);
}

QCoro::Task<> WaitingRoomPage::browse()
{
    if (!m_services.discover)
        co_return;
    m_browsing = true;
    QPointer<WaitingRoomPage> self(this);
    auto task = m_services.discover();
    DiscoveryOutcome outcome = co_await std::move(task);
    if (!self)
        co_return;
    m_browsing = false;
    m_browsed = true;
    m_outcome = std::move(outcome);
    m_yourComputers->setHosts(m_outcome.hosts);
    refresh();
}

void WaitingRoomPage::findMyComputer()
{
    if (!m_browseOk)
        allowBrowse();
    else if (m_options.onFindComputer)
        m_options.onFindComputer();
}

void WaitingRoomPage::copy()
{
    if (m_services.links)
        m_services.links->copy();
    snack(QStringLiteral("Link copied."));
}

void WaitingRoomPage::email()
{
    const bool opened = m_services.links && m_services.links->email(waitingRoomMailto());
    if (!opened)
        snack(QStringLiteral("Couldn't open a mail app. Copy the link instead."));
}

QCoro::Task<> WaitingRoomPage::share()
{
    if (m_services.telemetry)
        m_services.telemetry->record(FirstContactStage::ShareTapped);
    if (!m_services.links)
        co_return;
    QPointer<WaitingRoomPage> self(this);
    QString failure;
    try {
        auto task = m_services.links->share();
        co_await std::move(task);
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    AppLog::w(kWaitingRoomPageTag, QStringLiteral("share failed"), failure);
    if (self)
        snack(QStringLiteral("Couldn't share the link. Copy it instead."));
}

void WaitingRoomPage::snack(const QString &text)
{
    showSnack(this, text, std::chrono::seconds(4));
}

void WaitingRoomPage::refresh()
{
    const WaitingRoomLine line = waitingRoomLine(m_browseOk, m_browsed, m_outcome);
    m_truth->setVisible(line != WaitingRoomLine::Nothing && line != WaitingRoomLine::Found);
    m_found->setVisible(line == WaitingRoomLine::Found);
    switch (line) {
    case WaitingRoomLine::Searching:
        m_truth->setObjectName(QStringLiteral("waiting-room-searching"));
        m_truth->setText(QStringLiteral("Looking for a Tavolune computer on this Wi-Fi…"));
        break;
    case WaitingRoomLine::NoComputer:
        m_truth->setObjectName(QStringLiteral("waiting-room-no-computer"));
        m_truth->setText(QStringLiteral("No Tavolune computer answered on this Wi-Fi."));
        break;
    case WaitingRoomLine::BrowseFailed:
        m_truth->setObjectName(QStringLiteral("waiting-room-browse-failed"));
        m_truth->setText(QStringLiteral(
            "This device couldn't look for computers on this Wi-Fi. Tap Find my computer to type an address."));
        break;
    case WaitingRoomLine::Nothing:
    case WaitingRoomLine::Found:
        m_truth->setObjectName(QString());
        break;
    }
    while (QLayoutItem *item = m_foundColumn->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (line == WaitingRoomLine::Found) {
        for (const DiscoveredHost &host : m_outcome.hosts) {
            const QString address = host.wsAddress();
            m_foundColumn->addWidget(hostCard(
                host,
                [this, address] {
                    if (m_options.onHostPicked)
                        fireAndForget(m_options.onHostPicked(address), QStringLiteral("waiting room host pick"));
                },
                m_found));
        }
    }
    m_findReason->setVisible(!m_browseOk);
}
