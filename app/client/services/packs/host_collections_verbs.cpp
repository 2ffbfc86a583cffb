/*
 * Sends pack actions to the host engine as JSON requests and adapts them to the installer
 * interface. Each verb fills in an action and its fields, then goes through `call`, which turns a
 * reply other than a success into an exception. The installer forwards to the verbs, except that
 * planning reads the manifest file itself.
 */
#include "services/packs/host_collections_verbs.h"

#include "models/packs/collections_errors.h"

#include <QFile>

HostCollectionsVerbs::HostCollectionsVerbs(EngineRequestCall request)
    : m_request(std::move(request))
{}

QCoro::Task<json::object> HostCollectionsVerbs::call(json::object request, std::chrono::milliseconds timeout)
{
    json::object reply = co_await m_request(std::move(request), timeout);
    // A reply without a status counts as refused too, because a missing value differs from
    // "success".
    if (jsonString(reply, "status") != std::string_view("success")) {
        const auto code = jsonString(reply, "code");
        throw HostCollectionsRefusal(code ? toQString(*code) : QStringLiteral("refused"));
    }
    co_return reply;
}

QCoro::Task<std::vector<HostCollectionRow>> HostCollectionsVerbs::list()
{
    json::object request;
    request["action"] = "list_host_collections";
    const json::object reply = co_await call(std::move(request), kShortTimeout);
    co_return parseHostCollectionRows(reply);
}

QCoro::Task<json::object> HostCollectionsVerbs::setEnabled(QString id, bool enabled)
{
    json::object request;
    request["action"] = "set_host_collection_enabled";
    request["collection_id"] = id.toStdString();
    request["enabled"] = enabled;
    co_return co_await call(std::move(request), kShortTimeout);
}

QCoro::Task<json::object> HostCollectionsVerbs::install(QString manifestPath, QString manifestSha256,
                                                        QString objectsDir)
{
    json::object request;
    request["action"] = "install_host_collection";
    request["manifest_path"] = manifestPath.toStdString();
    request["objects_dir"] = objectsDir.toStdString();
    request["manifest_sha256"] = manifestSha256.toStdString();
    // Installing and removing may take up to 30 minutes, against 60 seconds for the listing and
    // the switch.
    co_return co_await call(std::move(request), kLongTimeout);
}

QCoro::Task<json::object> HostCollectionsVerbs::uninstall(QString id)
{
    json::object request;
    request["action"] = "uninstall_host_collection";
    request["collection_id"] = id.toStdString();
    co_return co_await call(std::move(request), kLongTimeout);
}

// Keeps a reference, so the verbs must outlive the installer.
HostCollectionInstaller::HostCollectionInstaller(HostCollectionsVerbs &verbs)
    : m_verbs(verbs)
{}

// Ignores the earlier manifest's path and asks the host nothing. A file that cannot be opened and
// text that is not JSON both raise CollectionsWireDataError with the reason.
QCoro::Task<CollectionPlan> HostCollectionInstaller::plan(QString manifestPath, std::optional<QString>)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        throw CollectionsWireDataError(QStringLiteral("the manifest could not be read: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    auto parsed = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!parsed)
        throw CollectionsWireDataError(QStringLiteral("the manifest is not JSON: ") + toQString(parsed.error()));
    co_return parseCollectionPlan(*parsed);
}

QCoro::Task<> HostCollectionInstaller::install(QString manifestPath, QString manifestSha256, QString objectsDir,
                                               std::optional<QString>)
{
    // The host's reply is dropped: returning without an exception is the sign of success.
    co_await m_verbs.install(std::move(manifestPath), std::move(manifestSha256), std::move(objectsDir));
}

QCoro::Task<json::object> HostCollectionInstaller::uninstall(QString id)
{
    const json::object reply = co_await m_verbs.uninstall(std::move(id));
    const auto *detail = jsonObject(reply, "uninstall");
    // `detail` points into `reply`, so the object is copied out; a reply without "uninstall" gives
    // an empty object.
    co_return detail ? *detail : json::object{};
}

QCoro::Task<std::vector<InstalledCollection>> HostCollectionInstaller::installed()
{
    // Keeps the order of the host's rows and narrows each to the fields the collections store
    // takes.
    const auto rows = co_await m_verbs.list();
    std::vector<InstalledCollection> out;
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.push_back({row.collectionId, row.state, row.version, row.manifestFormatVersion});
    co_return out;
}
