#pragma once

#include "services/engine_link/link_transport.h"
#include "kit/json.h"

#include <QList>
#include <QPointer>

#include <string>
#include <vector>

/// A scripted engine connection for link tests: the test completes or fails the handshake, feeds
/// frames in, ends the stream and reads what the link wrote.
class FakeLinkNetwork;

class FakeLinkTransport final : public LinkTransport
{
public:
    explicit FakeLinkTransport(FakeLinkNetwork *network = nullptr)
        : m_network(network)
    {}

    void open(const QUrl &url) override;
    void sendText(const QString &text) override;
    void close() override { closed = true; }
    [[nodiscard]] std::optional<int> closeCode() const override { return m_closeCode; }
    [[nodiscard]] QString closeReason() const override { return m_closeReason; }
    [[nodiscard]] std::optional<LinkConnectionEnds> connectionEnds() const override { return ends; }

    // Test side.
    void completeHandshake()
    {
        m_open = true;
        emit handshakeDone();
    }
    void failHandshake(const QString &error = QStringLiteral("refused")) { emit handshakeFailed(error); }
    void receive(const json::object &frame) { emit textReceived(QString::fromStdString(encodeJson(frame))); }
    void receiveText(const QString &text) { emit textReceived(text); }
    void end(int code = 1006, const QString &reason = {});
    void breakStream(const QString &error = QStringLiteral("broken pipe")) { emit streamError(error); }
    /// Frames the link wrote, decoded, oldest first.
    [[nodiscard]] std::vector<json::object> sentFrames(const std::string &action = {}) const;
    [[nodiscard]] const json::object &lastSent() const { return sent.back(); }

    QUrl url;
    bool closed = false;
    bool failSends = false;
    std::optional<LinkConnectionEnds> ends;
    std::vector<json::object> sent;

private:
    FakeLinkNetwork *m_network;
    bool m_open = false;
    std::optional<int> m_closeCode;
    QString m_closeReason;
};

/// Hands the link a new FakeLinkTransport per dial and keeps track of every one it made.
class FakeLinkNetwork
{
public:
    [[nodiscard]] LinkTransportFactory factory();
    /// The connection of the latest dial (null before the first).
    [[nodiscard]] FakeLinkTransport *latest() const;
    [[nodiscard]] int dialCount() const { return static_cast<int>(m_made.size()); }
    [[nodiscard]] QUrl dialledUrl(int index) const { return m_urls.value(index); }
    /// The next dial throws at once instead of opening.
    bool failNextOpen = false;

private:
    friend class FakeLinkTransport;
    QList<QPointer<FakeLinkTransport>> m_made;
    QList<QUrl> m_urls;
};
