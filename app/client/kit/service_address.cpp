/*
 * Takes a service address from the environment if it passes a strict URL check, so an unset, blank
 * or malformed variable falls back to the built-in one.
 */
#include "kit/service_address.h"

#include <QUrl>

QString serviceAddress(const char *variable, const char *builtIn)
{
    const QString value = qEnvironmentVariable(variable).trimmed();
    const QUrl url(value, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() && (url.scheme() == u"http" || url.scheme() == u"https"))
        return value;
    return QString::fromUtf8(builtIn);
}
