#include "widgets/album_art_image.h"

#include "kit/clock.h"
#include "kit/log/dev_console.h"
#include "services/host/loopback_direct_io.h"
#include "services/library/album_art_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QUrl>

#include <map>

namespace {

ArtOnScreen *g_reporter = nullptr;

void trackWith(QWidget *element)
{
    if (g_reporter)
        g_reporter->track(element);
}

void untrackWith(QWidget *element)
{
    if (g_reporter)
        g_reporter->untrack(element);
}

void pokeReporter()
{
    if (g_reporter)
        g_reporter->poke();
}

/// On stage (shown with all its ancestors) and in view (its box meets its window's).
bool onStageAndInView(const QWidget *w)
{
    if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
        return false;
    const QWidget *window = w->window();
    const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
    return inWindow.intersects(window->rect());
}

} // namespace

NoAlbumArt::NoAlbumArt(QString surface, Painter placeholder, QWidget *parent)
    : QWidget(parent)
    , m_surface(std::move(surface))
    , m_placeholder(std::move(placeholder))
{
    setObjectName(QStringLiteral("no-album-art"));
    trackWith(this);
}

NoAlbumArt::~NoAlbumArt()
{
    untrackWith(this);
}

void NoAlbumArt::setSurface(const QString &surface)
{
    if (surface == m_surface)
        return;
    m_surface = surface;
    pokeReporter();
}

void NoAlbumArt::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_placeholder)
        m_placeholder(painter, rect());
    else
        painter.fillRect(rect(), QColor(0x2a, 0x2a, 0x30));
}

AlbumArtImage::AlbumArtImage(AlbumArtService *service, Options options, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_options(std::move(options))
    , m_placeholder(new NoAlbumArt(m_options.surface, m_options.placeholder, this))
    , m_fetch(new AlbumArtFetch(this))
{
    setObjectName(QStringLiteral("album-art-image"));
    connect(m_fetch, &AlbumArtFetch::finished, this, [this](const QImage &picture) {
        m_picture = QPixmap::fromImage(picture);
        setPhase(picture.isNull() ? AlbumArtPhase::Failed : AlbumArtPhase::Painted);
    });
    m_address = resolve();
    trackWith(this);
    if (m_service)
        connect(m_service, &AlbumArtService::changesChanged, this, [this] { refresh(); });
    if (m_address.isEmpty())
        setPhase(AlbumArtPhase::NoUrl);
    else
        load();
}

AlbumArtImage::~AlbumArtImage()
{
    m_fetch->abort();
    untrackWith(this);
}

QString AlbumArtImage::resolve() const
{
    if (m_service && m_service->baseUrl().isEmpty() && m_service->hasLocalCovers() && !m_options.clipId.isEmpty())
        return m_service->getImageUrl(m_options.clipId);
    return m_options.url;
}

void AlbumArtImage::setOptions(Options options)
{
    m_options = std::move(options);
    m_placeholder->setSurface(m_options.surface);
    refresh();
}

void AlbumArtImage::refresh()
{
    const QString address = resolve();
    if (address == m_address)
        return;
    m_address = address;
    m_fetch->abort();
    if (!m_options.keepPreviousImage)
        m_picture = QPixmap();
    if (m_address.isEmpty()) {
        m_picture = QPixmap();
        setPhase(AlbumArtPhase::NoUrl);
    } else {
        load();
    }
}

void AlbumArtImage::setPhase(AlbumArtPhase phase)
{
    const bool showPicture = phase == AlbumArtPhase::Painted
                             || (phase == AlbumArtPhase::Loading && !m_picture.isNull());
    m_placeholder->setVisible(!showPicture);
    m_placeholder->setGeometry(rect());
    update();
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
    pokeReporter();
}

void AlbumArtImage::load()
{
    setPhase(AlbumArtPhase::Loading);
    m_fetch->start(m_address);
}

AlbumArtFetch::AlbumArtFetch(QObject *parent)
    : QObject(parent)
{}

AlbumArtFetch::~AlbumArtFetch()
{
    abort();
}

bool AlbumArtFetch::busy() const
{
    return !m_reply.isNull();
}

void AlbumArtFetch::abort()
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_body.clear();
}

void AlbumArtFetch::start(const QString &address)
{
    abort();
    const QUrl url(address);
    if (url.isLocalFile()) {
        emit finished(QImage(url.toLocalFile()));
        return;
    }
    if (!m_http)
        m_http = loopbackDirectHttpClient();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_http->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_reply)
            return;
        // Read as it comes, so a host cannot make the client hold more than the cap.
        m_body += reply->read(kMaxBodyBytes + 1 - m_body.size());
        if (m_body.size() > kMaxBodyBytes) {
            abort();
            emit finished(QImage());
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void AlbumArtFetch::finish(QNetworkReply *reply)
{
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_body.size() <= kMaxBodyBytes)
        m_body += reply->read(kMaxBodyBytes + 1 - m_body.size());
    QImage picture;
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300
                    && m_body.size() <= kMaxBodyBytes && picture.loadFromData(m_body);
    m_body.clear();
    emit finished(ok ? picture : QImage());
}

void AlbumArtImage::resizeEvent(QResizeEvent *)
{
    m_placeholder->setGeometry(rect());
}

void AlbumArtImage::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull() || !m_placeholder->isHidden())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize covered = m_picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
    painter.setClipRect(rect());
    painter.drawPixmap(target, m_picture);
}

ArtOnScreen::ArtOnScreen(Clock &clock, Printer print, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_print(std::move(print))
{}

ArtOnScreen::~ArtOnScreen()
{
    if (g_reporter == this)
        g_reporter = nullptr;
}

ArtOnScreen *ArtOnScreen::instance()
{
    return g_reporter;
}

void ArtOnScreen::setInstance(ArtOnScreen *reporter)
{
    g_reporter = reporter;
}

void ArtOnScreen::startIfCaptureRun()
{
    if (qgetenv("TAVOLUNE_ART_REPORT") == "1")
        start();
}

void ArtOnScreen::start()
{
    if (m_on)
        return;
    m_on = true;
    poke();
}

void ArtOnScreen::track(QWidget *element)
{
    m_tracked.insert(element);
    poke();
}

void ArtOnScreen::untrack(QWidget *element)
{
    m_tracked.erase(element);
    m_cells.erase(element);
    poke();
}

void ArtOnScreen::trackCells(QWidget *owner, std::function<Cells()> cells)
{
    m_cells[owner] = std::move(cells);
    connect(owner, &QObject::destroyed, this, [this, owner] { untrack(owner); });
    poke();
}

void ArtOnScreen::poke()
{
    if (!m_on || m_pending)
        return;
    m_pending = m_clock.singleShot(kBurst);
    connect(m_pending.get(), &Timer::timeout, this, [this] { report(); });
}

QString ArtOnScreen::summary() const
{
    int covers = 0;
    int loading = 0;
    int placeholders = 0;
    std::map<QString, int> surfaces;
    for (QWidget *element : m_tracked) {
        if (!onStageAndInView(element))
            continue;
        if (const auto *image = qobject_cast<const AlbumArtImage *>(element)) {
            if (image->phase() == AlbumArtPhase::Painted)
                ++covers;
            else if (image->phase() == AlbumArtPhase::Loading)
                ++loading;
        } else if (const auto *none = qobject_cast<const NoAlbumArt *>(element)) {
            ++placeholders;
            ++surfaces[none->surface()];
        }
    }
    for (const auto &[owner, cellsOf] : m_cells) {
        if (!onStageAndInView(owner))
            continue;
        const Cells cells = cellsOf();
        covers += cells.covers;
        loading += cells.loading;
        placeholders += cells.placeholders;
        if (cells.placeholders > 0)
            surfaces[cells.surface] += cells.placeholders;
    }
    QStringList parts;
    for (const auto &[surface, count] : surfaces)
        parts.append(surface + u':' + QString::number(count));
    const bool host = m_hasSource ? m_hasSource()
                                  : AlbumArtService::instance() && AlbumArtService::instance()->hasSource();
    return QStringLiteral("covers=%1 loading=%2 placeholders=%3 host=%4 surfaces=%5")
        .arg(covers)
        .arg(loading)
        .arg(placeholders)
        .arg(host ? QStringLiteral("yes") : QStringLiteral("no"))
        .arg(parts.isEmpty() ? QStringLiteral("-") : parts.join(u','));
}

void ArtOnScreen::report()
{
    // The timer that fired is still emitting: it goes once control is back in the event loop.
    m_pending.release()->deleteLater();
    const QString line = summary();
    const std::int64_t nowMs = m_clock.nowMs();
    const bool repeatDue = m_lastPrintMs && nowMs - *m_lastPrintMs >= kRepeatAfter.count();
    if (line == m_lastSummary && !repeatDue)
        return;
    m_lastSummary = line;
    m_lastPrintMs = nowMs;
    const QString text = QStringLiteral("[art] on screen: seq=") + QString::number(++m_seq) + u' ' + line;
    if (m_print)
        m_print(text);
    else
        DevConsole::print(text);
}
