/*
 * Checks the pack service's answer for one pack version and turns it into typed links, and
 * separately strips queries from URLs in free text. parseSignedCollectionVersion first confirms
 * that the answer is for the requested pack, then reads the object rows, then the manifest link
 * and the overall expiry. Links pass through webLink and times through timeOf, and each failed
 * check throws, so the caller gets a complete result or none.
 */
#include "models/packs/signed_collection_version.h"

#include "kit/log/iso_time.h"
#include "models/packs/collections_errors.h"
#include "models/packs/pack_json.h"

#include <QRegularExpression>

namespace {

using pack_json::memberText;
using pack_json::wire;

// Strict mode makes QUrl reject malformed text instead of repairing it. The error names `what` but
// not the link, whose query may carry a signature.
QUrl webLink(const QString &text, const QString &what)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        || url.host().isEmpty())
        wire(what + QStringLiteral(" is not an http or https link"));
    return url;
}

// The pack service writes its link expiries in UTC, also when it leaves the zone out.
WallTime timeOf(const QString &text, const QString &what)
{
    // Read as local time, a zoneless 12:00 on a computer at UTC+2 would mean 10:00 UTC, and the
    // link would seem to expire two hours early.
    const auto when = parseIsoTime(text, ZonelessTime::Utc);
    if (!when)
        wire(what + QStringLiteral(" \"") + text + QStringLiteral("\" is not a timestamp"));
    return *when;
}

} // namespace

SignedCollectionVersion parseSignedCollectionVersion(const json::object &reply, const QString &id, std::int64_t version)
{
    const auto *replyId = reply.if_contains("collection_id");
    const auto replyVersion = reply.if_contains("version") ? jsonAsInt(reply.at("version")) : std::nullopt;
    // An empty optional never equals a number, so a missing or non-integer version is refused
    // along with a different one.
    if (!replyId || !replyId->is_string() || toQString(replyId->get_string()) != id || replyVersion != version)
        wire(QStringLiteral("asked for ") + id + QStringLiteral(" version ") + QString::number(version)
             + QStringLiteral(", the door answered ") + memberText(reply, "collection_id") + QStringLiteral(" version ")
             + memberText(reply, "version"));
    SignedCollectionVersion out;
    out.id = id;
    out.version = version;
    // Absent or null objects leave the map empty. Unlike the host's pack list, a row here that is
    // not an object throws.
    if (const auto *objects = reply.if_contains("objects"); objects && !objects->is_null()) {
        if (!objects->is_array())
            wire(QStringLiteral("objects is not a list"));
        for (const auto &entry : objects->get_array()) {
            if (!entry.is_object())
                wire(QStringLiteral("an objects[] row is not an object"));
            const auto &row = entry.get_object();
            const auto *sha = row.if_contains("sha256");
            if (!sha || !sha->is_string())
                wire(QStringLiteral("object sha256 is not a string: ") + memberText(row, "sha256"));
            CollectionObjectLink link;
            link.sha256 = toQString(sha->get_string());
            const auto bytes = row.if_contains("bytes") ? jsonAsInt(row.at("bytes")) : std::nullopt;
            if (!bytes)
                wire(link.sha256 + QStringLiteral(" bytes is not an integer: ") + memberText(row, "bytes"));
            link.bytes = *bytes;
            const auto *url = row.if_contains("url");
            if (!url || !url->is_string())
                wire(link.sha256 + QStringLiteral(" url is not a string: ") + memberText(row, "url"));
            // A row's own expiry must be present and readable, but it is not stored; the result's
            // expiresAt comes from the top level of the reply.
            const auto *expires = row.if_contains("expires_at");
            if (!expires || !expires->is_string())
                wire(link.sha256 + QStringLiteral(" expires_at is not a string: ") + memberText(row, "expires_at"));
            (void)timeOf(toQString(expires->get_string()), link.sha256 + QStringLiteral(" expires_at"));
            link.url = webLink(toQString(url->get_string()), QStringLiteral("the link of object ") + link.sha256);
            // std::move is only a cast until the assignment runs, so link.sha256 is still intact
            // when it serves as the key. A repeated sha256 replaces the earlier link.
            out.objects[link.sha256] = std::move(link);
        }
    }
    const auto *manifestUrl = reply.if_contains("manifest_url");
    if (!manifestUrl || !manifestUrl->is_string())
        wire(QStringLiteral("manifest_url is not a string: ") + memberText(reply, "manifest_url"));
    const auto *expires = reply.if_contains("expires_at");
    if (!expires || !expires->is_string())
        wire(QStringLiteral("expires_at is not a string: ") + memberText(reply, "expires_at"));
    out.expiresAt = timeOf(toQString(expires->get_string()), QStringLiteral("expires_at"));
    out.manifestUrl = webLink(toQString(manifestUrl->get_string()), QStringLiteral("manifest_url"));
    return out;
}

QString withoutUrlQueries(const QString &text)
{
    // Group 1 is the URL up to its first question mark. The match stops at whitespace, a quote, an
    // angle bracket or #, so a link ending in pack?sig=abc#top keeps pack#top and the text around
    // it survives.
    static const QRegularExpression url(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s?#"'<>]*)\?[^\s#"'<>]*)"));
    QString out = text;
    out.replace(url, QStringLiteral("\\1"));
    return out;
}
