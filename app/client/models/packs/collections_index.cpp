/*
 * Turns the signed collections index into a CollectionsIndex. pinnedCollectionsKey supplies the
 * raw key; verifyCollectionsIndex checks the envelope's fields, the algorithm, the key id and then
 * the signature over the body text, and only after that does parseCollectionsIndexBody read the
 * body, row by row. Faults up to and including the signature throw CollectionsSignatureError,
 * later ones CollectionsWireDataError or CollectionsOldFormatError. The lookups versionRow and
 * collection return pointers into the parsed vectors, so those must not change while a pointer is
 * in use.
 */
#include "models/packs/collections_index.h"

#include "kit/digests.h"
#include "kit/ed25519_verify.h"
#include "kit/log/iso_time.h"
#include "models/packs/collections_errors.h"
#include "models/packs/pack_json.h"

#include <QRegularExpression>

#include <algorithm>

extern const char *const kCollectionsIndexPublicKeyText;

namespace {

using pack_json::memberText;
using pack_json::optionalArray;
using pack_json::wire;

[[noreturn]] void signature(const QString &message)
{
    throw CollectionsSignatureError(message);
}

// Compares with wanted, which is 1 for the envelope and 2 for the body. A missing or non-numeric
// member gives false, so callers need only one failure path.
bool isNumberOne(const json::object &obj, std::string_view key, double wanted)
{
    const auto *v = obj.if_contains(key);
    if (!v)
        return false;
    const auto n = jsonAsNumber(*v);
    return n && *n == wanted;
}

// Lower-case words joined by single hyphens: "lo-fi" matches, while "lo--fi", "Lofi" and "lofi2"
// do not. The static is built once and shared.
const QRegularExpression &labelPattern()
{
    static const QRegularExpression re(QStringLiteral("^[a-z]+(-[a-z]+)*$"));
    return re;
}

CollectionVersionRow parseVersionRow(const QString &id, const json::value &value)
{
    if (!value.is_object())
        wire(id + QStringLiteral(" has a version row that is not an object"));
    const auto &row = value.get_object();
    CollectionVersionRow out;
    const auto version = row.if_contains("version") ? jsonAsInt(row.at("version")) : std::nullopt;
    if (!version)
        wire(id + QStringLiteral(" version is not an integer: ") + memberText(row, "version"));
    out.version = *version;
    const QString v = id + QStringLiteral(" v") + QString::number(*version);
    const auto *sha = row.if_contains("manifest_sha256");
    if (!sha || !sha->is_string())
        wire(v + QStringLiteral(" sha is not a string: ") + memberText(row, "manifest_sha256"));
    out.manifestSha256 = toQString(sha->get_string());
    if (!isLowerHexSha256(out.manifestSha256))
        wire(v + QStringLiteral(" has no manifest_sha256"));
    // Without a date, or with null, retainUntil stays unset, and isRetired then answers false
    // whatever the time.
    if (const auto *retain = row.if_contains("retain_until"); retain && !retain->is_null()) {
        if (!retain->is_string())
            wire(id + QStringLiteral(" retain_until is not a string: ") + jsonValueText(*retain));
        const QString text = toQString(retain->get_string());
        const auto when = parseIsoTime(text);
        if (!when)
            wire(v + QStringLiteral(" retain_until \"") + text + QStringLiteral("\" is not a timestamp"));
        out.retainUntil = *when;
    }
    if (row.contains("rights_summary"))
        throw CollectionsOldFormatError(
            v + QStringLiteral(" carries a rights summary, which no index of this format carries"));
    // The two arrays pair up by position. manifest_bytes has no target: it must be an integer but
    // is not kept. A further key needs an entry in both arrays and a higher loop bound.
    std::int64_t *targets[] = {nullptr, &out.totalBytes, &out.trackCount};
    const char *keys[] = {"manifest_bytes", "total_bytes", "track_count"};
    for (int i = 0; i < 3; ++i) {
        const auto n = row.if_contains(keys[i]) ? jsonAsInt(row.at(keys[i])) : std::nullopt;
        if (!n)
            wire(id + u' ' + QString::fromLatin1(keys[i]) + QStringLiteral(" is not an integer: ")
                 + memberText(row, keys[i]));
        if (targets[i])
            *targets[i] = *n;
    }
    return out;
}

// seen is shared by all rows of one index, which is how a repeated id is found. The id is checked
// first because later messages about the row quote it.
CollectionEntry parseCollectionRow(const json::value &value, QSet<QString> &seen)
{
    if (!value.is_object())
        wire(QStringLiteral("a collections[] row is not an object"));
    const auto &row = value.get_object();
    const auto *idValue = row.if_contains("id");
    if (!idValue || !idValue->is_string())
        wire(QStringLiteral("collection id is not a string: ") + memberText(row, "id"));
    CollectionEntry entry;
    entry.id = toQString(idValue->get_string());
    const QString &id = entry.id;
    if (!isCollectionId(id))
        wire(QStringLiteral("collection id \"") + id + QStringLiteral("\" is not an id"));
    if (seen.contains(id))
        wire(QStringLiteral("the index lists \"") + id + QStringLiteral("\" twice"));
    seen.insert(id);

    QStringList malformed;
    if (const auto *labels = optionalArray(row, "labels", id + QStringLiteral(" labels"))) {
        for (const auto &label : *labels) {
            if (!label.is_string())
                wire(id + QStringLiteral(" label is not a string: ") + jsonValueText(label));
            entry.labels.append(toQString(label.get_string()));
        }
    }
    // Bad labels are gathered before failing, so one message names them all: "chill", "Lo Fi" and
    // "x_1" give "[Lo Fi, x_1]".
    for (const QString &label : entry.labels) {
        if (!labelPattern().match(label).hasMatch())
            malformed.append(label);
    }
    if (!malformed.isEmpty())
        wire(id + QStringLiteral(" carries malformed labels [") + malformed.join(QStringLiteral(", "))
             + QStringLiteral("]"));

    // Versions are read before current_version because versionRow searches entry.versions, which
    // would still be empty otherwise.
    if (const auto *versions = optionalArray(row, "versions", id + QStringLiteral(" versions"))) {
        for (const auto &v : *versions)
            entry.versions.push_back(parseVersionRow(id, v));
    }
    const auto current = row.if_contains("current_version") ? jsonAsInt(row.at("current_version")) : std::nullopt;
    if (!current)
        wire(id + QStringLiteral(" current_version is not an integer: ") + memberText(row, "current_version"));
    entry.currentVersion = *current;
    // This test is what lets current() dereference its lookup without a null check. It also
    // refuses an entry with no versions.
    if (!entry.versionRow(*current))
        wire(id + QStringLiteral(" current_version ") + QString::number(*current)
             + QStringLiteral(" is not one of its versions"));
    const auto *title = row.if_contains("title");
    if (!title || !title->is_string())
        wire(id + QStringLiteral(" title is not a string: ") + memberText(row, "title"));
    entry.title = toQString(title->get_string());
    const auto *summary = row.if_contains("summary");
    if (!summary || !summary->is_string())
        wire(id + QStringLiteral(" summary is not a string: ") + memberText(row, "summary"));
    entry.summary = toQString(summary->get_string());
    return entry;
}

} // namespace

const CollectionVersionRow *CollectionEntry::versionRow(std::int64_t version) const
{
    auto it = std::find_if(versions.begin(), versions.end(), [&](const auto &r) { return r.version == version; });
    return it == versions.end() ? nullptr : &*it;
}

// Needs an entry whose currentVersion is among its versions, as parseCollectionRow ensures; one
// filled by hand must keep that rule, or this dereferences null.
const CollectionVersionRow &CollectionEntry::current() const
{
    return *versionRow(currentVersion);
}

// Looks only at the row of the current version. The end is inclusive: a pack whose retain_until
// equals now is already retired.
bool CollectionEntry::isRetired(WallTime now) const
{
    const auto *row = versionRow(currentVersion);
    return row && row->retainUntil && *row->retainUntil <= now;
}

const CollectionEntry *CollectionsIndex::collection(const QString &id) const
{
    auto it = std::find_if(collections.begin(), collections.end(), [&](const auto &e) { return e.id == id; });
    return it == collections.end() ? nullptr : &*it;
}

bool isCollectionId(QStringView id)
{
    // The length is tested first, so id[0] exists. "a1" and "a-" are ids; "a", "1a" and "A1" are
    // not.
    if (id.size() < 2 || id.size() > 32)
        return false;
    if (!(id[0] >= u'a' && id[0] <= u'z'))
        return false;
    return std::all_of(id.begin() + 1, id.end(),
                       [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'; });
}

// Takes the raw key, not its base64 text, and keeps the first 16 hexadecimal digits of the hash,
// which stand for 8 bytes.
QString collectionsKeyId(const QByteArray &key)
{
    return sha256Hex(key).left(16);
}

// Fails on a character outside the alphabet instead of skipping it. "QUI=" decodes to "AB", but
// "QUI" is refused for its length of 3. The error text gives only the length, and error may be
// null.
std::optional<QByteArray> decodeStrictBase64(QByteArrayView text, QString *error)
{
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt accepts a missing padding; the standard form always pads to a multiple of four.
    if (!result || text.size() % 4 != 0) {
        if (error)
            *error = QStringLiteral("invalid base64 text of %1 characters").arg(text.size());
        return std::nullopt;
    }
    return std::move(*result);
}

QByteArray pinnedCollectionsKeyFrom(const QString &text)
{
    // White space around the text is removed first because the strict decoder would refuse it. The
    // size is checked after decoding: 32 bytes are 44 base64 characters.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        signature(QStringLiteral("this build pins no collections index key (COLLECTIONS_INDEX_PUBLIC_KEY is empty), "
                                 "so no index can be trusted"));
    QString error;
    const auto key = decodeStrictBase64(trimmed.toUtf8(), &error);
    if (!key)
        signature(QStringLiteral("the pinned index key is not base64: ") + error);
    if (key->size() != 32)
        signature(QStringLiteral("the pinned index key is %1 bytes; an Ed25519 key is 32").arg(key->size()));
    return *key;
}

QByteArray pinnedCollectionsKey()
{
    return pinnedCollectionsKeyFrom(QString::fromUtf8(kCollectionsIndexPublicKeyText));
}

// key must be the raw 32 bytes that pinnedCollectionsKey returns. The document does not supply the
// key itself, only an id that has to match.
CollectionsIndex verifyCollectionsIndex(const json::value &value, const QByteArray &key)
{
    if (!value.is_object())
        signature(QStringLiteral("the index is not a JSON object"));
    const auto &envelope = value.get_object();
    // The signature covers the body alone, so unexpected envelope members are refused, not
    // ignored; all are collected for one message.
    QStringList extra;
    for (const auto &member : envelope) {
        const auto k = member.key();
        if (k != "format" && k != "format_version" && k != "body" && k != "signature")
            extra.append(toQString(k));
    }
    if (!extra.isEmpty())
        signature(QStringLiteral("the index envelope carries fields outside the allowlist: {")
                  + extra.join(QStringLiteral(", ")) + QStringLiteral("}"));
    const auto format = jsonString(envelope, "format");
    if (format != std::string_view("tavolune.collections.index") || !isNumberOne(envelope, "format_version", 1))
        signature(QStringLiteral("the index envelope is ") + memberText(envelope, "format")
                  + QStringLiteral(" version ") + memberText(envelope, "format_version"));
    const auto *sig = jsonObject(envelope, "signature");
    const auto body = jsonString(envelope, "body");
    if (!sig || !body)
        signature(QStringLiteral("the index has no body or no signature"));
    if (jsonString(*sig, "alg") != std::string_view("ed25519"))
        signature(QStringLiteral("signature alg ") + memberText(*sig, "alg") + QStringLiteral(" is not ed25519"));
    const QString pinnedId = collectionsKeyId(key);
    const auto *keyId = sig->if_contains("key_id");
    if (!keyId || !keyId->is_string() || toQString(keyId->get_string()) != pinnedId)
        signature(QStringLiteral("the index is signed by key ") + memberText(*sig, "key_id")
                  + QStringLiteral(", not the pinned key ") + pinnedId);
    QByteArray signatureBytes;
    if (const auto *v = sig->if_contains("value"); v && !v->is_null()) {
        QString error;
        // A value of another kind is swapped for one byte that is not base64, so it fails in the
        // decoder with the same message as a damaged string.
        const QByteArray text = v->is_string() ? QByteArray(v->get_string().data(), v->get_string().size())
                                               : QByteArray("\x01");
        auto decoded = decodeStrictBase64(text, &error);
        if (!decoded)
            signature(QStringLiteral("the signature is not base64: ") + error);
        signatureBytes = std::move(*decoded);
    }
    // The signed bytes are the body string exactly as it stands after JSON unescaping. Carrying
    // the body as text matters: writing an object out again could change spacing or member order
    // and break the signature.
    if (!ed25519Verify(QByteArrayView(body->data(), static_cast<qsizetype>(body->size())), key, signatureBytes))
        signature(QStringLiteral("the index signature does not verify against the pinned key"));
    auto parsed = parseJson(*body);
    if (!parsed)
        wire(QStringLiteral("the signed index body is not JSON: ") + toQString(parsed.error()));
    CollectionsIndex index = parseCollectionsIndexBody(*parsed);
    // Keeps the signature and the exact body text, without which the parsed fields could not be
    // verified again.
    index.envelope = envelope;
    return index;
}

// Makes no signature check of its own, so a caller other than verifyCollectionsIndex must know
// where the body came from. It also leaves envelope unset.
CollectionsIndex parseCollectionsIndexBody(const json::value &value)
{
    if (!value.is_object())
        wire(QStringLiteral("the index body is not an object"));
    const auto &body = value.get_object();
    const auto format = jsonString(body, "format");
    if (format == std::string_view("tavolune.collections.index.body")) {
        if (!isNumberOne(body, "format_version", 2))
            throw CollectionsOldFormatError(QStringLiteral("the index body is version ")
                                            + memberText(body, "format_version")
                                            + QStringLiteral(", not 2; earlier formats are not read"));
    } else {
        wire(QStringLiteral("the index body is ") + memberText(body, "format") + QStringLiteral(" version ")
             + memberText(body, "format_version"));
    }
    CollectionsIndex index;
    const auto indexVersion = body.if_contains("index_version") ? jsonAsInt(body.at("index_version")) : std::nullopt;
    if (!indexVersion)
        wire(QStringLiteral("index_version is not an integer: ") + memberText(body, "index_version"));
    index.indexVersion = *indexVersion;
    QSet<QString> seen;
    if (const auto *rows = optionalArray(body, "collections", QStringLiteral("collections"))) {
        for (const auto &row : *rows)
            index.collections.push_back(parseCollectionRow(row, seen));
    }
    const auto *withdrawn = body.if_contains("withdrawn_clip_ids");
    if (withdrawn && !withdrawn->is_null() && !withdrawn->is_array())
        wire(QStringLiteral("withdrawn_clip_ids is not a list"));
    // May be left out, but null is a fault. The id is not compared with the listed collections, so
    // collection(offerFirst) can return null.
    if (const auto *offer = body.if_contains("offer_first")) {
        if (!offer->is_string())
            wire(QStringLiteral("offer_first is not a collection id: ") + jsonValueText(*offer));
        index.offerFirst = toQString(offer->get_string());
    }
    if (withdrawn && withdrawn->is_array()) {
        for (const auto &clip : withdrawn->get_array()) {
            if (!clip.is_string())
                wire(QStringLiteral("withdrawn clip id is not a string: ") + jsonValueText(clip));
            // Ids are stored in lower case, so a lookup has to lower its own id first: "Ab1" is
            // kept as "ab1".
            index.withdrawnClipIds.insert(toQString(clip.get_string()).toLower());
        }
    }
    return index;
}
