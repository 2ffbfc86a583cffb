#pragma once

#include "standin_http.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class Ed25519Signer;

/// The maker's pack service on loopback: the signed index (bearer token required), the signed links of
/// a pack version, and the manifests and objects behind those links (ranges answered with 206, a link
/// past its time answered 403). Signs with the key its owner hands it. Knobs script the faults.
class PackServiceStandin : public QObject
{
    Q_OBJECT
public:
    struct Version
    {
        QByteArray manifest;
        std::map<QString, QByteArray> objects; // by SHA-256
    };
    struct Pack
    {
        QString title = QStringLiteral("Pack");
        QString summary = QStringLiteral("A pack");
        std::map<std::int64_t, Version> versions;
        std::int64_t currentVersion = 1;
    };

    /// Faults, each off by default. Paths are matched by their start.
    struct Knobs
    {
        /// Answers every request whose path starts with the key with that status and no body.
        std::map<QString, int> statusFor;
        /// Waits this long before the response head of an object.
        int lateHeadMs = 0;
        /// After this many body bytes of an object: stop sending and keep the connection open.
        std::optional<qint64> stallAfter;
        /// After this many body bytes of an object: close the connection.
        std::optional<qint64> dropAfter;
        bool ignoreRange = false;
        bool oneByteTooMany = false;
        /// Flips the first byte of every object body.
        bool flipByte = false;
        /// Serves this manifest's bytes in place of every manifest.
        std::optional<QByteArray> otherManifest;
        /// Changes the index body after it was signed.
        bool tamperIndex = false;
        /// Answers the JSON requests with a redirect to this origin.
        std::optional<QString> redirectTo;
        /// Hands out this address as every object's link.
        std::optional<QString> objectUrl;
        /// How long handed-out links stay valid, in seconds.
        int linkLifetime = 3600;
    };

    /// A version of pack `id` with one track per clip id, one audio object per body (cycled over the
    /// tracks) and the manifest listing those objects.
    [[nodiscard]] static Version publish(const QString &id, std::int64_t number, const QStringList &clipIds,
                                         const std::vector<QByteArray> &bodies);

    /// Requires `Bearer <token>` on the index and version requests; an empty `token` takes any bearer.
    PackServiceStandin(const Ed25519Signer &signer, QString token, QObject *parent = nullptr);
    ~PackServiceStandin() override;

    /// Listens on 127.0.0.1 at `port` (0: a free one).
    bool listen(quint16 port = 0);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString baseUrl() const;

    std::map<QString, Pack> packs;
    std::int64_t indexVersion = 1;
    QStringList withdrawnClipIds;
    Knobs knobs;

    /// Every request seen: "<method> <path>", and its headers (names lower-cased).
    struct Seen
    {
        QString line;
        std::map<QByteArray, QByteArray> headers;
    };
    std::vector<Seen> seen;

    [[nodiscard]] int countRequests(const QString &pathStart) const;
    /// Another service behind the same address: it answers every path outside the pack routes.
    void setOtherRoutes(StandinHttpServer::Handler routes) { m_otherRoutes = std::move(routes); }
    /// The signed index envelope as it is served now.
    [[nodiscard]] QByteArray indexReply() const;

signals:
    void requestSeen(const QString &line);

private:
    StandinResponse handle(const StandinRequest &request);
    [[nodiscard]] StandinResponse objectBody(int status, const QByteArray &body, qint64 from, qint64 total) const;
    [[nodiscard]] bool authorized(const QByteArray &header) const;
    [[nodiscard]] QString sign(const QString &path, qint64 expires) const;
    [[nodiscard]] QByteArray versionReply(const QString &id, std::int64_t version) const;

    const Ed25519Signer &m_signer;
    QString m_token;
    QByteArray m_secret;
    std::unique_ptr<StandinHttpServer> m_http;
    StandinHttpServer::Handler m_otherRoutes;
};
