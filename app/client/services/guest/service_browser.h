#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

/// The service type engine hosts announce themselves under.
inline const QString kEngineServiceType = QStringLiteral("_tavolune._tcp");

enum class BrowseEventKind { Started, Found, Resolved, Updated, ResolveFailed, Lost, Stopped, Unknown };

/// One announced service as the browser reports it.
struct BrowsedService
{
    QString name;
    QString type;
    int port = 0;
    std::map<QString, QString> attributes; ///< the TXT record
    QStringList addresses;                 ///< resolved addresses, in the browser's order
    std::optional<QString> hostname;
    QVariant handle; ///< the browser's own handle, needed to resolve the service

    [[nodiscard]] QString instanceName() const { return name + u'.' + type + QStringLiteral(".local."); }
};

struct BrowseEvent
{
    BrowseEventKind kind = BrowseEventKind::Unknown;
    std::optional<BrowsedService> service;
};

/// One browse of one service type on the platform's DNS-SD browser. Events arrive on the UI thread.
/// `initialize`, `start`, `stop` and `resolve` throw std::runtime_error with the platform's text.
class ServiceBrowser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ServiceBrowser() override = default;

    virtual void initialize() = 0;
    /// False when the platform gives no event stream.
    [[nodiscard]] virtual bool hasEvents() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void resolve(const BrowsedService &service) = 0;

signals:
    void event(const BrowseEvent &event);
    void streamError(const QString &error);
};

/// Makes a new browser for every browse, for the given service type.
using ServiceBrowserFactory = std::function<std::unique_ptr<ServiceBrowser>(const QString &type)>;
