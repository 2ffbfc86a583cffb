#pragma once

#include "standin_http.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <boost/json/object.hpp>

#include <memory>
#include <vector>

/// The log upload service, in memory: POST /api/logs with a gzip JSON body and the install headers.
/// Keeps every accepted upload for the test and answers {"ok":true}; a request that is not such an
/// upload gets 400 with the reason. Knobs of the HTTP core give other statuses, bodies and stalls.
class LogServiceStandin : public QObject
{
    Q_OBJECT
public:
    struct Upload
    {
        QHash<QByteArray, QByteArray> headers; // names in lower case
        boost::json::object body;              // inflated
    };

    explicit LogServiceStandin(QObject *parent = nullptr);
    ~LogServiceStandin() override;

    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    [[nodiscard]] QString baseUrl() const;
    [[nodiscard]] StandinHttpServer &http() { return *m_http; }
    [[nodiscard]] const std::vector<Upload> &uploads() const { return m_uploads; }
    /// Why each refused request was refused, in order.
    [[nodiscard]] const QStringList &refusals() const { return m_refusals; }

    /// The answer to one request, for a server that carries this service beside another.
    StandinResponse handle(const StandinRequest &request);

private:

    std::unique_ptr<StandinHttpServer> m_http;
    std::vector<Upload> m_uploads;
    QStringList m_refusals;
};
