/*
 * Builds the waiting room's address texts and selects its status line from the state of the host
 * search.
 */
#include "services/account/waiting_room.h"

#include <QUrl>

QString waitingRoomDownloadAddress()
{
    QString base = QStringLiteral(TAVOLUNE_WEB_BASE);
    // Removes all trailing slashes, so a base ending in "//" still gives a single "/get".
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/get");
}

QString waitingRoomShownAddress(const QString &address)
{
    // An address without "://" is returned unchanged.
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    return scheme < 0 ? address : address.mid(scheme + 3);
}

QString waitingRoomMailto(const QString &address)
{
    // As a URI component: everything but the unreserved characters and !'()* is escaped.
    const QByteArray keep = QByteArrayLiteral("!'()*");
    auto component = [&keep](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
    };
    return QStringLiteral("mailto:?subject=") + component(QString::fromUtf16(kWaitingRoomShareSubject))
           + QStringLiteral("&body=") + component(address);
}

// The order decides: a host already found wins even if browsing is not possible, and a failure
// counts only after browsing has run.
WaitingRoomLine waitingRoomLine(bool browseOk, bool browsed, const DiscoveryOutcome &outcome)
{
    if (!outcome.hosts.empty())
        return WaitingRoomLine::Found;
    if (!browseOk)
        return WaitingRoomLine::Nothing;
    if (!browsed)
        return WaitingRoomLine::Searching;
    return outcome.failure ? WaitingRoomLine::BrowseFailed : WaitingRoomLine::NoComputer;
}
