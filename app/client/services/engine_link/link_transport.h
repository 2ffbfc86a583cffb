#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

/// The largest frame, and message, the link takes in: several times the largest real one (a long
/// mix's whole view pushed in one frame, about 9 MB). A bigger one ends the connection unread.
constexpr qint64 kMaxInboundFrameBytes = qint64{32} << 20;

/// Both ends of an open connection, as the socket reports them.
struct LinkConnectionEnds
{
    QHostAddress local;
    quint16 localPort = 0;
    QHostAddress peer;
    quint16 peerPort = 0;
};

/// One connection of the engine link. The link makes a new one for every dial and drops it at
/// cleanup; outcomes of a connection the link has dropped are ignored by the link.
class LinkTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~LinkTransport() override = default;

    /// Starts the dial; throws when it cannot even start. The outcome comes as `handshakeDone` or
    /// `handshakeFailed`.
    virtual void open(const QUrl &url) = 0;
    /// Writes one text frame; throws when it cannot be written.
    virtual void sendText(const QString &text) = 0;
    /// Closes the connection; no signal of this connection matters afterwards.
    virtual void close() = 0;
    [[nodiscard]] virtual std::optional<int> closeCode() const = 0;
    [[nodiscard]] virtual QString closeReason() const = 0;
    /// The socket's two ends while it is open; none when unknown.
    [[nodiscard]] virtual std::optional<LinkConnectionEnds> connectionEnds() const { return std::nullopt; }

signals:
    void handshakeDone();
    void handshakeFailed(const QString &error);
    void textReceived(const QString &text);
    /// A frame that is not text (its kind, such as "binary"); the link drops it.
    void nonTextReceived(const QString &kind);
    void streamError(const QString &error);
    void streamEnded();
};

using LinkTransportFactory = std::function<std::unique_ptr<LinkTransport>()>;
