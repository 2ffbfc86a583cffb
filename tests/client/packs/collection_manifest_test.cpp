/*
 * Turns small JSON documents into manifests and download plans and checks what comes out: parsed
 * values, or a failure type with its message. Most tests start from manifestDoc, change one field
 * and look at the outcome. Manifests go through parse, which encodes the document and hashes those
 * same bytes, so the digest check passes and the format checks behind it are reached. Plans are
 * read straight from the JSON with no digest. A last test covers the arithmetic of the progress
 * fraction.
 */
#include "models/packs/collection_manifest.h"

#include "packs_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace packs_test;

QByteArray bytesOf(const json::object &doc)
{
    return QByteArray::fromStdString(encodeJson(doc));
}

// The digest is taken from the very bytes passed on, so a failure seen through this helper comes
// from the checks after the digest comparison.
CollectionManifest parse(const json::object &doc)
{
    const QByteArray bytes = bytesOf(doc);
    return CollectionManifest::fromVerifiedBytes(bytes, sha256Hex(bytes));
}

// Returns a reference into the document, so edits land in it. It needs tracks to be an array whose
// first element is an object, and the reference dangles once tracks is replaced.
json::object &track0(json::object &doc)
{
    return doc["tracks"].as_array()[0].as_object();
}

TEST(CollectionManifest, ChecksTheDigestBeforeParsing)
{
    const QByteArray bytes = bytesOf(manifestDoc("pack", 2));
    // Taken before the copy is altered, so it stands for the digest that the signed index would
    // carry.
    const QString signedSha = sha256Hex(bytes);
    QByteArray changed = bytes;
    // Relies on the fixture's title being exactly Title: without a match, replace would change
    // nothing, the digest would still agree and no failure would come.
    changed.replace("\"Title\"", "\"Tītle\"");
    // Valid JSON, one byte off: still refused at the digest.
    expectCollectionsFailure<CollectionsVerifyError>(
        [&] { (void)CollectionManifest::fromVerifiedBytes(changed, signedSha); },
        QStringLiteral("the manifest hashes to ") + sha256Hex(changed) + QStringLiteral(", not the signed index's ")
            + signedSha);
    // These bytes would fail any JSON parser, yet the digest message is expected, which shows that
    // the hash is compared before parsing starts.
    expectCollectionsFailure<CollectionsVerifyError>(
        [&] { (void)CollectionManifest::fromVerifiedBytes("not json", signedSha); },
        QStringLiteral("the manifest hashes to ") + sha256Hex("not json") + QStringLiteral(", not the signed index's ")
            + signedSha);
}

// Each case breaks one thing in an otherwise good document and names the failure expected. Earlier
// format versions and a rights block give the old-format error, the other cases the wire-data
// error. Messages about a track start with clip-1, so clip_id has to be read before the track's
// other fields.
TEST(CollectionManifest, RefusesWhatBreaksTheFormatInOrder)
{
    enum Kind { Wire, OldFormat };
    struct Case
    {
        const char *name;
        std::function<void(json::object &)> edit;
        Kind kind;
        QString message;
    };
    // Erased and null fields can read alike: with title erased the message says it is not a
    // string: null. A missing ai_generated or files has its own wording instead.
    const std::vector<Case> cases = {
        {"other format", [](json::object &d) { d["format"] = "x"; }, Wire, "the manifest is x version 5"},
        {"version 4", [](json::object &d) { d["format_version"] = 4; }, OldFormat,
         "the manifest is version 4, not 5; earlier formats are not read"},
        {"track not object", [](json::object &d) { d["tracks"] = json::array{1}; }, Wire,
         "a tracks[] row is not an object"},
        {"clip id", [](json::object &d) { track0(d)["clip_id"] = 1; }, Wire, "clip_id is not a string: 1"},
        {"ai flag", [](json::object &d) { track0(d).erase("ai_generated"); }, Wire, "clip-1 has no ai_generated field"},
        {"no kind", [](json::object &d) { track0(d)["kind"] = nullptr; }, Wire, "clip-1 has no kind"},
        {"capital kind", [](json::object &d) { track0(d)["kind"] = "Song"; }, Wire,
         "clip-1 kind Song is not song or speech"},
        {"rights", [](json::object &d) { track0(d)["rights"] = json::object{}; }, OldFormat,
         "clip-1 carries a rights block, which no manifest of this format carries"},
        {"no files", [](json::object &d) { track0(d).erase("files"); }, Wire, "clip-1 has no files"},
        {"file not object",
         [](json::object &d) {
             // The files value itself is a valid object here, so the check that fails is the one
             // on the audio entry inside it.
             track0(d)["files"] = json::object{{"audio", 1}};
         },
         Wire, "clip-1 audio is not an object"},
        {"file sha upper",
         [](json::object &d) { track0(d)["files"].as_object()["audio"].as_object()["sha256"] = std::string(64, 'A'); },
         Wire, "clip-1 audio has no sha256"},
        {"file bytes", [](json::object &d) { track0(d)["files"].as_object()["audio"].as_object()["bytes"] = "10"; },
         Wire, "clip-1 audio bytes is not an integer: 10"},
        {"file ext", [](json::object &d) { track0(d)["files"].as_object()["audio"].as_object().erase("ext"); }, Wire,
         "clip-1 audio ext is not a string: null"},
        {"no tracks", [](json::object &d) { d["tracks"] = json::array{}; }, Wire, "the manifest has no tracks"},
        {"id", [](json::object &d) { d["collection_id"] = 3; }, Wire, "collection_id is not a string: 3"},
        {"version", [](json::object &d) { d["version"] = 2.5; }, Wire, "version is not an integer: 2.5"},
        {"title", [](json::object &d) { d.erase("title"); }, Wire, "title is not a string: null"},
        {"label", [](json::object &d) { d["labels"] = json::array{1}; }, Wire, "label is not a string: 1"},
        {"total bytes", [](json::object &d) { d.erase("total_bytes"); }, Wire, "total_bytes is not an integer: null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one edit can't leak into the next.
        auto doc = manifestDoc("pack", 2);
        c.edit(doc);
        const auto run = [&] { (void)parse(doc); };
        // The error type is a template argument and must be fixed at compile time, hence a branch
        // on the kind rather than a type stored in the case.
        if (c.kind == OldFormat)
            expectCollectionsFailure<CollectionsOldFormatError>(run, c.message);
        else
            expectCollectionsFailure<CollectionsWireDataError>(run, c.message);
    }
}

// Shows what is tolerated: a missing title falls back to the clip id, artists that are not strings
// are dropped, so A, 3 and null leave just A, and an empty files object passes although a missing
// one is refused.
TEST(CollectionManifest, ReadsTracksLeniently)
{
    auto doc = manifestDoc("pack", 2);
    track0(doc).erase("title");
    track0(doc)["artists"] = json::array{"A", 3, nullptr};
    track0(doc)["ai_generated"] = true;
    track0(doc)["files"] = json::object{};
    const CollectionManifest m = parse(doc);
    EXPECT_EQ(m.collectionId, "pack");
    EXPECT_EQ(m.version, 2);
    ASSERT_EQ(m.tracks.size(), 1u);
    EXPECT_EQ(m.tracks[0].title, "clip-1");
    EXPECT_EQ(m.tracks[0].artists, QStringList{"A"});
    EXPECT_TRUE(m.tracks[0].aiGenerated);
}

TEST(CollectionPlan, NeedsDigestsAndSizesThatCanNameFiles)
{
    // Takes raw JSON values rather than typed ones, so cases can supply malformed digests and
    // sizes.
    const auto object = [](json::value sha, json::value bytes) {
        return json::object{{"sha256", std::move(sha)}, {"bytes", std::move(bytes)}};
    };
    const std::string a(64, 'a'), b(64, 'b');
    // The plain string between the two objects is passed over without an error, leaving 2 objects
    // of 3 entries. A size of 0 is accepted, so the total is 5 + 0 = 5.
    const CollectionPlan plan = parseCollectionPlan(
        manifestDoc("pack", 3, json::array{object(a.c_str(), 5), "skipped", object(b.c_str(), 0)}));
    EXPECT_EQ(plan.collectionId, "pack");
    EXPECT_EQ(plan.version, 3);
    ASSERT_EQ(plan.objects.size(), 2u);
    EXPECT_EQ(plan.totalBytes, 5);

    struct Case
    {
        const char *name;
        json::value entry;
        QString message;
    };
    // A digest must have exactly 64 lower-case hexadecimal digits, which keeps path separators and
    // dots out of names built from it. Upper-case digits are refused as well, even at the right
    // length.
    const std::vector<Case> cases = {
        {"traversal", object("../../x", 1), "object sha256 \"../../x\" is not 64 lower-case hexadecimal digits"},
        {"upper", object(std::string(64, 'A').c_str(), 1),
         QStringLiteral("object sha256 \"") + QString(64, u'A')
             + QStringLiteral("\" is not 64 lower-case hexadecimal digits")},
        {"no bytes", json::object{{"sha256", a}},
         QString::fromStdString(a) + QStringLiteral(" bytes is not an integer: null")},
        {"negative", object(a.c_str(), -1), QString::fromStdString(a) + QStringLiteral(" bytes is negative: -1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectCollectionsFailure<CollectionsWireDataError>(
            [&] { (void)parseCollectionPlan(manifestDoc("pack", 3, json::array{c.entry})); }, c.message);
    }
    // The first size is the largest signed 64-bit value, so adding 1 would overflow. Each size is
    // valid alone; it is the sum that has to be refused.
    expectCollectionsFailure<CollectionsWireDataError>(
        [&] {
            (void)parseCollectionPlan(manifestDoc(
                "pack", 3,
                json::array{object(a.c_str(), std::numeric_limits<std::int64_t>::max()), object(b.c_str(), 1)}));
        },
        "the plan's objects add up to more than 64 bits of bytes");
    expectCollectionsFailure<CollectionsWireDataError>([] { (void)parseCollectionPlan(json::array{}); },
                                                       "the manifest is not an object");
}

// With 0 of 0 bytes the fraction is 1.0 instead of a division by zero, and 15 of 10 is cut from
// 1.5 to 1.0. The extra parentheses keep the commas in the braces from splitting the macro's
// arguments.
TEST(CollectionDownloadProgress, FractionIsOneForNothingAndClamped)
{
    EXPECT_EQ((CollectionDownloadProgress{0, 0}.fraction()), 1.0);
    EXPECT_EQ((CollectionDownloadProgress{5, 10}.fraction()), 0.5);
    EXPECT_EQ((CollectionDownloadProgress{15, 10}.fraction()), 1.0);
}

} // namespace
