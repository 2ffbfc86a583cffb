#pragma once

#include "engine_standin.h"

#include "support/wait.h"
#include "kit/json.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

/// Sends `action` with `fields` as request `id` over `socket` and waits until `inbox` (where the
/// socket's frames land) holds its answer.
inline json::object askEngine(QWebSocket &socket, const std::vector<json::object> &inbox, const std::string &id,
                              const std::string &action, json::object fields = {})
{
    fields["action"] = action;
    fields["request_id"] = id;
    socket.sendTextMessage(QString::fromStdString(encodeJson(fields)));
    const json::object *answer = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        for (const auto &frame : inbox)
            if (jsonString(frame, "request_id") == id)
                answer = &frame;
        return answer != nullptr;
    })) << action;
    return answer ? *answer : json::object{};
}

/// Connects `socket` to the engine on `port`, every frame it receives landing in `inbox`, and waits
/// until it is connected.
inline void connectEngineClient(QWebSocket &socket, std::vector<json::object> &inbox, quint16 port)
{
    socket.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&inbox](const QString &text) {
        if (auto v = parseJson(text.toStdString()); v && v->is_object())
            inbox.push_back(v->get_object());
    });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
}

/// The permission bits of `path` itself (a link's own, not its target's); 0 when it is not there.
inline unsigned fileMode(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777u : 0u;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The stand-in engine on free ports, with a plain HTTP reader and one WebSocket client that keeps
/// every frame it receives.
class EngineStandinTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(engine.start()) << engine.errorString().toStdString(); }

    QByteArray get(quint16 port, const QString &path, int *status = nullptr)
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        QNetworkReply *reply = nam.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    void connectSocket()
    {
        socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            auto v = parseJson(text.toStdString());
            ASSERT_TRUE(v && v->is_object()) << text.toStdString();
            inbox.push_back(v->get_object());
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.port())));
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const std::string &frame) { socket.sendTextMessage(QString::fromStdString(frame)); }

    /// Sends `action` with `fields` and waits for its answer.
    json::object ask(const std::string &action, json::object fields = {})
    {
        return askEngine(socket, inbox, "r" + std::to_string(++serial), action, std::move(fields));
    }

    EngineStandin engine;
    QWebSocket socket;
    std::vector<json::object> inbox;
    int serial = 0;
};
