/*
 * Answers the requests that list, enable, install and uninstall packs from one shared catalog, and
 * keeps that catalog in the engine's state store. An install reaches the catalog only after the
 * manifest and the objects it lists match their hashes on disk. Each successful change is made in
 * memory first and then written out as a whole, and the restore step reads that saved form back
 * into the engine's catalog. Requests that cannot be met get an error object with a code, and
 * leave both catalog and store as they were.
 */
#include "standin_pack_answers.h"

#include "engine_standin.h"
#include "standin_state_store.h"
#include "kit/digests.h"
#include "kit/json.h"

#include <QFile>

namespace standin {
namespace {

json::object packRefusal(const char *code)
{
    return {{"status", "error"}, {"code", code}};
}

// An empty file gives an empty byte array, which is distinct from the nullopt of a file that
// cannot be opened.
std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

/// The manifest's rows when it and its objects are what the frame says; none otherwise.
std::optional<json::object> checkedManifest(const json::object &request)
{
    const auto manifestPath = jsonString(request, "manifest_path");
    const auto objectsDir = jsonString(request, "objects_dir");
    const auto sha = jsonString(request, "manifest_sha256");
    if (!manifestPath || !objectsDir || !sha)
        return std::nullopt;
    // The hash is taken over the raw bytes before parsing, so even a change of whitespace in the
    // manifest refuses the pack.
    const auto bytes = readFile(toQString(*manifestPath));
    if (!bytes || sha256Hex(*bytes) != toQString(*sha))
        return std::nullopt;
    auto parsed = parseJson(bytes->toStdString());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const json::object &manifest = parsed->as_object();
    // A missing key is compared as a JSON null, so it takes the same path as a wrong version.
    if (jsonAsNumber(manifest.contains("format_version") ? manifest.at("format_version") : json::value()) != 5.0)
        return std::nullopt;
    if (const auto *objects = jsonArray(manifest, "objects")) {
        for (const auto &entry : *objects) {
            if (!entry.is_object())
                return std::nullopt;
            const auto objectSha = jsonQString(entry.as_object(), "sha256");
            const auto size = jsonInt(entry.as_object(), "bytes");
            // The hash's form is checked before it becomes part of a path.
            if (!objectSha || !size || !isLowerHexSha256(*objectSha))
                return std::nullopt;
            // Objects are filed under the first two digits of their hash: one starting "ab12" is
            // read from sha256/ab/ under the objects directory, with the full hash as its file
            // name.
            const auto body = readFile(toQString(*objectsDir) + "/sha256/" + objectSha->left(2) + "/" + *objectSha);
            // The size is compared first, so a body of the wrong length is refused without being
            // hashed.
            if (!body || body->size() != *size || sha256Hex(*body) != *objectSha)
                return std::nullopt;
        }
    }
    // Returned by copy, since the reference points into the local parse result.
    return manifest;
}

constexpr auto kPacksPart = "packs";

json::object rowObject(const PackCatalog::Row &row)
{
    json::object out{{"state", row.state.toStdString()},
                     {"enabled", row.enabled},
                     {"title", row.title.toStdString()},
                     {"tracks", row.tracks}};
    // An unset number is left out rather than written as null, because the restore refuses a
    // version that is present but not an integer.
    if (row.version)
        out["version"] = *row.version;
    if (row.manifestFormatVersion)
        out["manifest_format_version"] = *row.manifestFormatVersion;
    return out;
}

void savePacks(EngineStandin &engine, const PackCatalog &catalog)
{
    json::object rows;
    // The whole part is rebuilt from the catalog on every save, so an uninstalled pack disappears
    // simply by not being written.
    for (const auto &[id, row] : catalog.rows)
        rows[id.toStdString()] = rowObject(row);
    engine.stateStore().put(kPacksPart, std::move(rows));
}

} // namespace

void restorePacks(EngineStandin &engine)
{
    const json::value *kept = engine.stateStore().part(kPacksPart);
    if (!kept)
        return;
    if (!kept->is_object()) {
        engine.stateStore().partUnreadable(kPacksPart, "not an object");
        return;
    }
    // Every row is read before any is taken: a part that cannot be read changes nothing.
    for (const auto &[key, value] : kept->get_object()) {
        const json::object *fields = value.if_object();
        // Only a field that is present with another type counts as wrong; an absent one passes and
        // gets its default in the second loop. The lambda dereferences the row's fields, so the
        // null test must stay ahead of its calls in the condition below.
        const auto wrong = [fields](const char *field, bool (json::value::*is)() const noexcept) {
            const json::value *v = fields->if_contains(field);
            return v && !(v->*is)();
        };
        if (key.empty() || !fields || wrong("version", &json::value::is_int64) || wrong("state", &json::value::is_string)
            || wrong("manifest_format_version", &json::value::is_int64) || wrong("enabled", &json::value::is_bool)
            || wrong("title", &json::value::is_string) || wrong("tracks", &json::value::is_array)) {
            engine.stateStore().partUnreadable(kPacksPart, "a pack whose fields cannot be read");
            return;
        }
    }
    PackCatalog &catalog = engine.packCatalog();
    for (const auto &[key, value] : kept->get_object()) {
        const json::object &fields = value.get_object();
        PackCatalog::Row row;
        row.version = jsonInt(fields, "version");
        row.state = jsonQString(fields, "state").value_or(QStringLiteral("installed"));
        row.manifestFormatVersion = jsonInt(fields, "manifest_format_version");
        row.enabled = jsonBool(fields, "enabled").value_or(true);
        row.title = jsonQString(fields, "title").value_or(QString());
        if (const auto *tracks = jsonArray(fields, "tracks"))
            row.tracks = *tracks;
        // A saved row replaces a catalog row of the same id; other rows already there stay.
        catalog.rows[toQString(std::string_view(key))] = std::move(row);
    }
}

void installPackAnswers(EngineStandin &engine, std::shared_ptr<PackCatalog> catalog)
{
    // Each handler holds its own shared pointer to the catalog, which keeps it alive as long as
    // the handler. The engine is captured by reference where a handler saves.
    engine.setHandler("list_host_collections", [catalog](const json::object &) {
        if (catalog->signedOut)
            return packRefusal("signed_out");
        json::array rows;
        for (const auto &[id, row] : catalog->rows) {
            json::object r{{"collection_id", id.toStdString()},
                           {"state", row.state.toStdString()},
                           {"enabled", row.enabled},
                           {"title", (row.title.isEmpty() ? id : row.title).toStdString()},
                           {"tracks", row.tracks}};
            if (row.version)
                r["version"] = *row.version;
            if (row.manifestFormatVersion)
                r["manifest_format_version"] = *row.manifestFormatVersion;
            rows.push_back(std::move(r));
        }
        return json::object{{"collections", std::move(rows)}};
    });
    engine.setHandler("set_host_collection_enabled", [catalog, &engine](const json::object &request) {
        if (catalog->signedOut)
            return packRefusal("signed_out");
        const auto id = jsonQString(request, "collection_id");
        // A request without an id ends at the same refusal as an unknown one, and both are
        // answered before the check for a playing mix.
        auto it = id ? catalog->rows.find(*id) : catalog->rows.end();
        if (it == catalog->rows.end())
            return packRefusal("not_installed");
        if (catalog->mixPlaying)
            return packRefusal("mix_playing");
        it->second.enabled = jsonBool(request, "enabled").value_or(false);
        savePacks(engine, *catalog);
        return json::object{};
    });
    engine.setHandler("install_host_collection", [catalog, &engine](const json::object &request) {
        if (catalog->signedOut)
            return packRefusal("signed_out");
        if (catalog->mixPlaying)
            return packRefusal("mix_playing");
        // Checked before the catalog is touched, so a refused pack neither adds a row nor alters
        // the installed one.
        const auto manifest = checkedManifest(request);
        if (!manifest)
            return packRefusal("invalid_pack");
        const QString id = jsonQString(*manifest, "collection_id").value_or(QString());
        // Finds the existing row or creates one. The enabled flag is not set below, so
        // reinstalling a disabled pack leaves it disabled.
        PackCatalog::Row &row = catalog->rows[id];
        row.version = jsonInt(*manifest, "version");
        row.state = QStringLiteral("installed");
        // The manifest check lets no other format version through.
        row.manifestFormatVersion = 5;
        row.title = jsonQString(*manifest, "title").value_or(id);
        const auto *tracks = jsonArray(*manifest, "tracks");
        row.tracks = tracks ? *tracks : json::array{};
        savePacks(engine, *catalog);
        return json::object{{"collection_id", id.toStdString()}};
    });
    engine.setHandler("uninstall_host_collection", [catalog, &engine](const json::object &request) {
        if (catalog->signedOut)
            return packRefusal("signed_out");
        if (catalog->mixPlaying)
            return packRefusal("mix_playing");
        const QString id = jsonQString(request, "collection_id").value_or(QString());
        // A partial uninstall is a normal answer, not an error, and returns before the erase, so
        // the pack stays listed and saved.
        if (catalog->partialUninstall)
            return json::object{{"uninstall", json::object{{"partial", true}, {"reason", "files in use"}}}};
        // Erasing an id that is not in the catalog does nothing, and the answer is still a
        // complete uninstall.
        catalog->rows.erase(id);
        savePacks(engine, *catalog);
        return json::object{{"uninstall", json::object{{"partial", false}}}};
    });
}

} // namespace standin
