/*
 * Filters the URLs the program is asked to open and brings the window forward when a mix document
 * is among them. The client's first takePending call is the turning point: it empties the queue
 * and sets the flag that makes handleOpen send later paths over the channel.
 */
#include "mix_file_open.h"

#include "kit/fatal_handler.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

MixFileOpen::MixFileOpen(std::function<void()> bringForward, QObject *parent)
    : QObject(parent)
    , m_bringForward(std::move(bringForward))
{}

void MixFileOpen::registerChannel()
{
    // The handler may be called after this object is gone; the guarded pointer then turns the call
    // into "not implemented".
    QPointer<MixFileOpen> self(this);
    MethodChannel(kOpenFileChannel, ChannelEnd::Host)
        .setMethodCallHandler([self](const QString &method, const QVariant &) -> QCoro::Task<MethodResult> {
            if (!self || method != QLatin1String("takePending"))
                co_return MethodResult::notImplemented();
            co_return MethodResult::success(self->takePending());
        });
    m_registered = true;
}

QVariant MixFileOpen::takePending()
{
    // Set even when the queue is empty, since the client's asking is what counts. A second call
    // returns an empty list.
    m_clientReady = true;
    const QStringList paths = std::exchange(m_pending, {});
    return paths;
}

bool MixFileOpen::isMixDocument(const QUrl &url)
{
    // suffix() is the part after the last dot: "a.b.TAVOLUNE-MIX" matches, "a.tavolune-mix.bak"
    // does not.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).suffix().toLower() == QLatin1String("tavolune-mix");
}

QString MixFileOpen::documentPath(const QUrl &url)
{
    const QString cleaned = QDir::cleanPath(url.toLocalFile());
    const QString resolved = QFileInfo(cleaned).canonicalFilePath();
    // With links resolved, two links to one file give equal paths, so the queue's duplicate test
    // catches them.
    return resolved.isEmpty() ? cleaned : resolved;
}

bool MixFileOpen::handleOpen(const QList<QUrl> &urls)
{
    bool handled = false;
    for (const QUrl &url : urls) {
        if (!isMixDocument(url))
            continue;
        handled = true;
        const QString path = documentPath(url);
        if (m_clientReady) {
            // The path goes in as a parameter, which the coroutine keeps in its frame. A capture
            // would live in the temporary lambda, which is gone while the call still waits.
            if (m_registered)
                fireAndForget(
                    [](QString sent) -> QCoro::Task<> {
                        co_await MethodChannel(kOpenFileChannel, ChannelEnd::Host)
                            .invokeMethod(QStringLiteral("open"), sent);
                    }(path),
                    QStringLiteral("open a mix document"));
            continue;
        }
        if (m_pending.contains(path))
            continue;
        // A ninth distinct path pushes out the oldest; a repeated one has already been skipped and
        // keeps its earlier place.
        if (m_pending.size() >= kMaxPending)
            m_pending.removeFirst();
        m_pending.append(path);
    }
    if (handled && m_bringForward)
        m_bringForward();
    return handled;
}
