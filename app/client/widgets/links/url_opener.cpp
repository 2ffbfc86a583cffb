/*
 * Opens web addresses through a replaceable launcher, or through the desktop when none is set.
 * open() checks the address and turns exceptions into false; launch() does neither.
 */
#include "widgets/links/url_opener.h"

#include "kit/log/app_log.h"

#include <QDesktopServices>

#include <exception>

namespace {

UrlOpener::Launcher &launcher()
{
    // One launcher for the whole process, made on first use and empty until setLauncher() fills
    // it.
    static UrlOpener::Launcher current;
    return current;
}

QString inQuotes(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

UrlOpener::Launcher UrlOpener::setLauncher(Launcher next)
{
    Launcher previous = std::move(launcher());
    launcher() = std::move(next);
    return previous;
}

bool UrlOpener::open(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    // An address without a scheme, such as a bare host name, stops here, and so does a mailto,
    // which has no host.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        AppLog::w(QStringLiteral("url"), QStringLiteral("refusing to open a non-absolute URL: ") + inQuotes(address));
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        AppLog::w(QStringLiteral("url"),
                  QStringLiteral("refusing to open a URL that is not http(s): ") + inQuotes(address));
        return false;
    }
    try {
        if (launcher())
            return launcher()(url);
        return QDesktopServices::openUrl(url);
    } catch (const std::exception &e) {
        AppLog::w(QStringLiteral("url"), QStringLiteral("launch failed for ") + inQuotes(address),
                  QString::fromUtf8(e.what()));
        return false;
    } catch (...) {
        AppLog::w(QStringLiteral("url"), QStringLiteral("launch failed for ") + inQuotes(address), "unknown exception");
        return false;
    }
}

bool UrlOpener::launch(const QUrl &url)
{
    if (launcher())
        return launcher()(url);
    return QDesktopServices::openUrl(url);
}

QString webBase()
{
    // The macro must expand to a string literal. The page functions append paths that begin with a
    // slash, so the base should not end in one.
    return QStringLiteral(TAVOLUNE_WEB_BASE);
}

QString liveMixHelpUrl()
{
    return webBase() + QStringLiteral("/help/live-mix");
}

QString privacyPolicyUrl()
{
    return webBase() + QStringLiteral("/privacy");
}
