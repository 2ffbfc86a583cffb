/*
 * Builds the JSON documents that the pack tests feed to the client, and checks the errors thrown
 * when a document is refused. The index is put together from the inside out: a version row goes
 * into a collection row, the rows go into an index body, and the body is encoded to bytes and
 * signed into an envelope. The manifest document is built separately, with a single track that
 * holds a single file. Callers may change a returned object before passing it on, but changes to a
 * body must come before envelope(), because the signature is made from its encoded bytes.
 */
#pragma once

#include "ed25519_signer.h"
#include "index_signing.h"
#include "kit/digests.h"
#include "kit/json.h"
#include "models/packs/collections_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace packs_test {

inline json::object versionRow(std::int64_t version, const QString &sha)
{
    json::object row;
    row["version"] = version;
    row["manifest_sha256"] = sha.toStdString();
    row["manifest_bytes"] = 100;
    row["total_bytes"] = 1000;
    row["track_count"] = 1;
    return row;
}

// The single version row carries the same number as current_version, so the current version can be
// found in the list. A test that needs several versions has to replace the "versions" array
// itself.
inline json::object collectionRow(const char *id, std::int64_t version, const QString &sha)
{
    json::object row;
    row["id"] = id;
    row["title"] = "Title";
    row["summary"] = "Summary";
    row["labels"] = json::array{"chill", "late-night"};
    row["versions"] = json::array{versionRow(version, sha)};
    row["current_version"] = version;
    return row;
}

inline json::object indexBody(std::int64_t indexVersion, json::array collections = {})
{
    json::object body;
    body["format"] = "tavolune.collections.index.body";
    body["format_version"] = 2;
    body["index_version"] = indexVersion;
    body["collections"] = std::move(collections);
    return body;
}

inline QByteArray bodyText(const json::object &body)
{
    return QByteArray::fromStdString(encodeJson(body));
}

inline json::object envelope(const Ed25519Signer &signer, const json::object &body)
{
    return signedIndexEnvelope(signer, bodyText(body));
}

// The sizes agree with each other: the only file has 10 bytes, and total_bytes is 10 as well.
// Change both together unless a mismatch is what the test is about.
inline json::object manifestDoc(const char *id, std::int64_t version, json::array objects = {})
{
    json::object file;
    file["sha256"] = std::string(64, 'a');
    file["bytes"] = 10;
    file["ext"] = "mp3";
    json::object track;
    track["clip_id"] = "clip-1";
    track["title"] = "One";
    track["artists"] = json::array{"A"};
    track["ai_generated"] = false;
    track["kind"] = "song";
    track["files"] = json::object{{"audio", file}};
    json::object doc;
    doc["format"] = "tavolune.collections.manifest";
    doc["format_version"] = 5;
    doc["collection_id"] = id;
    doc["version"] = version;
    doc["title"] = "Title";
    doc["summary"] = "Summary";
    doc["total_bytes"] = 10;
    doc["tracks"] = json::array{track};
    doc["objects"] = std::move(objects);
    return doc;
}

/// Runs `fn`, which must throw exactly `E` with `message` (the part after "<class>: ").
template<class E>
void expectCollectionsFailure(const std::function<void()> &fn, const QString &message)
{
    try {
        fn();
        ADD_FAILURE() << "no failure; expected " << message.toStdString();
    } catch (const E &e) {
        EXPECT_EQ(e.message().toStdString(), message.toStdString());
        // The catch clause also takes classes derived from E, so the class names are compared to
        // reject those. This needs E to be constructible from an empty string.
        EXPECT_STREQ(e.className(), E("").className()) << "a subclass was thrown: " << e.className();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "wrong failure " << e.what() << "; expected " << message.toStdString();
    }
}

} // namespace packs_test
