#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>

class AlbumArtService;
class ArtOnScreen;
class Clock;
class QNetworkAccessManager;
class QNetworkReply;
class Timer;

enum class AlbumArtPhase { NoUrl, Loading, Painted, Failed };

/// One load of an album art address: a local file at once, else a GET over the loopback-direct
/// client read as it comes. A body over 16 MiB, a failed request or bytes that are no picture end
/// with a null image. A new start or an abort drops the load in flight without a signal.
class AlbumArtFetch : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    explicit AlbumArtFetch(QObject *parent = nullptr);
    ~AlbumArtFetch() override;

    void start(const QString &address);
    void abort();
    [[nodiscard]] bool busy() const;

signals:
    void finished(const QImage &picture);

private:
    void finish(QNetworkReply *reply);

    std::unique_ptr<QNetworkAccessManager> m_http;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
};

/// The placeholder shown where there is no album art; counted by the report per surface.
class NoAlbumArt : public QWidget
{
    Q_OBJECT
public:
    /// `placeholder` draws the empty art (a plain tile when empty).
    using Painter = std::function<void(QPainter &painter, const QRect &rect)>;
    NoAlbumArt(QString surface, Painter placeholder = {}, QWidget *parent = nullptr);
    ~NoAlbumArt() override;

    [[nodiscard]] const QString &surface() const { return m_surface; }
    void setSurface(const QString &surface);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_surface;
    Painter m_placeholder;
};

/// A clip's album art at the address its caller got from the service, drawn to cover its box with
/// smooth scaling; the placeholder while there is no address or when the picture fails. Each
/// address loads anew (another host's covers never show); a body over 16 MiB is a failed load.
class AlbumArtImage : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBodyBytes = AlbumArtFetch::kMaxBodyBytes;

    struct Options
    {
        QString clipId = {};
        QString url = {};
        QString surface = {};
        NoAlbumArt::Painter placeholder = {};
        /// Keeps the previous picture up while a new address loads.
        bool keepPreviousImage = false;
    };
    /// `service` may be null (then only the given address counts).
    AlbumArtImage(AlbumArtService *service, Options options, QWidget *parent = nullptr);
    ~AlbumArtImage() override;

    [[nodiscard]] AlbumArtPhase phase() const { return m_phase; }
    [[nodiscard]] const QString &address() const { return m_address; }
    [[nodiscard]] const QString &surface() const { return m_options.surface; }
    /// Whether a picture is drawn now (the loaded one, or the previous one kept while loading).
    [[nodiscard]] bool showsPicture() const { return !m_picture.isNull() && m_placeholder->isHidden(); }

    /// A new configuration from the caller (another clip or address).
    void setOptions(Options options);

signals:
    void phaseChanged(AlbumArtPhase phase);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] QString resolve() const;
    void refresh();
    void load();
    void setPhase(AlbumArtPhase phase);

    QPointer<AlbumArtService> m_service;
    Options m_options;
    QString m_address;
    AlbumArtPhase m_phase = AlbumArtPhase::NoUrl;
    QPixmap m_picture;
    NoAlbumArt *m_placeholder = nullptr;
    AlbumArtFetch *m_fetch = nullptr;
};

/// A diagnostic that prints one line about the album art on screen after changes, when switched on
/// by `TAVOLUNE_ART_REPORT`=1. At most one summary per 300 ms burst of pokes; a line only when the
/// summary changed or 2 s of frame time passed. Costs nothing while off. UI thread.
class ArtOnScreen : public QObject
{
    Q_OBJECT
public:
    using Printer = std::function<void(const QString &line)>;
    static constexpr std::chrono::milliseconds kBurst{300};
    static constexpr std::chrono::milliseconds kRepeatAfter{2000};

    /// Lines go to `print` (the developer console when empty).
    explicit ArtOnScreen(Clock &clock, Printer print = {}, QObject *parent = nullptr);
    ~ArtOnScreen() override;

    /// The process-wide reporter, or null; art elements register with it.
    [[nodiscard]] static ArtOnScreen *instance();
    static void setInstance(ArtOnScreen *reporter);

    /// Starts when the environment's `TAVOLUNE_ART_REPORT` is exactly "1".
    void startIfCaptureRun();
    void start();
    [[nodiscard]] bool isOn() const { return m_on; }

    void track(QWidget *element);
    void untrack(QWidget *element);
    /// What a painted list shows in its visible cells (no widget per cell).
    struct Cells
    {
        int covers = 0;
        int loading = 0;
        int placeholders = 0;
        QString surface;
    };
    /// Counts `owner`'s cells while it is on screen, until it goes away or is untracked.
    void trackCells(QWidget *owner, std::function<Cells()> cells);
    /// Something on screen may have changed.
    void poke();
    /// The report's summary of what is on screen now.
    [[nodiscard]] QString summary() const;

    /// Whether the service behind the art has a source ("host=yes"); none counts as no.
    void setSourceCheck(std::function<bool()> hasSource) { m_hasSource = std::move(hasSource); }

private:
    void report();

    Clock &m_clock;
    Printer m_print;
    std::set<QWidget *> m_tracked;
    std::map<QWidget *, std::function<Cells()>> m_cells;
    bool m_on = false;
    std::unique_ptr<Timer> m_pending;
    std::int64_t m_seq = 0;
    QString m_lastSummary;
    std::optional<std::int64_t> m_lastPrintMs;
    std::function<bool()> m_hasSource;
};
