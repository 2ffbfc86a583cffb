#pragma once

#include "support/wait.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

struct BrowserAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray location; ///< the Location header of a redirect
};

/// One GET, written by hand as a browser would send it (the Google sign-in receiver, a consent page).
inline BrowserAnswer browserGet(quint16 port, const QByteArray &target, const QByteArray &extraHead = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHead + "\r\n");
    QByteArray all;
    waitUntil([&] {
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    all += socket.readAll();
    BrowserAnswer answer;
    answer.status = all.mid(9, 3).toInt();
    const qsizetype headEnd = all.indexOf("\r\n\r\n");
    answer.body = all.mid(headEnd + 4);
    for (const QByteArray &line : all.left(headEnd).split('\n')) {
        if (line.toLower().startsWith("location:"))
            answer.location = line.mid(9).trimmed();
    }
    return answer;
}
