/*
 * Checks how a signed JSON envelope becomes a CollectionsIndex and how the pinned public key is
 * read from text. Tests sign a body with their own Ed25519 signer, damage one thing and compare
 * the failure's type and wording. Damage to the envelope is done after signing and must surface as
 * CollectionsSignatureError. Damage to the body is done before signing, so the envelope passes and
 * the body checks are what refuse it. The remaining tests cover input at the edge of what is
 * accepted and the forms a pinned key may take.
 */
#include "models/packs/collections_index.h"

#include "kit/log/iso_time.h"
#include "packs_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace packs_test;

// Well-formed digest of 64 lower-case hex digits. The "sha upper" case uses the same digits as
// capitals and is refused, so the case of the letter matters here.
const QString kSha = QString(64, u'b');

struct Fixture
{
    // Must stay above key: members are initialised in declaration order, and the initialiser of
    // key calls the signer.
    Ed25519Signer signer;
    QByteArray key = signer.publicKey();
};

TEST(VerifyCollectionsIndex, EnvelopeStepsFailInOrderAsSignatureErrors)
{
    Fixture f;
    Ed25519Signer other;
    const json::object good = envelope(f.signer, indexBody(3));
    const QString pinnedId = collectionsKeyId(f.key);

    struct Case
    {
        const char *name;
        // Called inside the try block of the loop, so each envelope is built when its case runs.
        // The lambdas capture locals by reference, which works because those locals outlive the
        // table.
        std::function<json::value()> make;
        QString message;
        // Set where the message ends in text from the base64 decoder, which the test does not pin
        // down.
        bool prefixOnly = false;
    };
    const std::vector<Case> cases = {
        {"not an object", [] { return json::value(json::array{}); }, "the index is not a JSON object"},
        // Correctly signed, yet refused before the signature is looked at.
        {"one more key",
         [&] {
             auto e = good;
             e["note"] = 1;
             // A second extra key shows that the message names both rather than stopping at the
             // first.
             e["zz"] = 2;
             return json::value(e);
         },
         "the index envelope carries fields outside the allowlist: {note, zz}"},
        {"other format",
         [&] {
             auto e = good;
             e["format"] = "x";
             return json::value(e);
         },
         "the index envelope is x version 1"},
        {"format version 2",
         [&] {
             auto e = good;
             // The format name stays right here, so the message shows that name and version are
             // reported together whichever of them is off.
             e["format_version"] = 2;
             return json::value(e);
         },
         "the index envelope is tavolune.collections.index version 2"},
        {"body not text",
         [&] {
             auto e = good;
             // The body travels as encoded text inside the envelope, so even an object in its
             // place is refused.
             e["body"] = json::object{};
             return json::value(e);
         },
         "the index has no body or no signature"},
        {"other alg",
         [&] {
             auto e = good;
             e["signature"].as_object()["alg"] = "rsa";
             return json::value(e);
         },
         "signature alg rsa is not ed25519"},
        {"upper-case key id",
         [&] {
             auto e = good;
             // Key ids are compared exactly: the same hex digits in capitals count as a different
             // key.
             e["signature"].as_object()["key_id"] = pinnedId.toUpper().toStdString();
             return json::value(e);
         },
         QStringLiteral("the index is signed by key ") + pinnedId.toUpper() + QStringLiteral(", not the pinned key ")
             + pinnedId},
        {"value not base64",
         [&] {
             auto e = good;
             // Four characters make a complete base64 group, so the refusal comes from "@" lying
             // outside the alphabet and not from a wrong length.
             e["signature"].as_object()["value"] = "@@@@";
             return json::value(e);
         },
         "the signature is not base64: ", true},
        // No value decodes to the empty signature and fails at the check, not at decoding.
        {"no value",
         [&] {
             auto e = good;
             e["signature"].as_object().erase("value");
             return json::value(e);
         },
         "the index signature does not verify against the pinned key"},
        {"signed by another key under the pinned id",
         [&] {
             // The other signer's envelope would name its own key and stop at the key id step.
             // Writing the pinned id over it lets the case reach the signature check.
             auto e = envelope(other, indexBody(3));
             e["signature"].as_object()["key_id"] = pinnedId.toStdString();
             return json::value(e);
         },
         "the index signature does not verify against the pinned key"},
        {"body changed after signing",
         [&] {
             auto e = good;
             // The new body is valid in itself, with index version 4 in place of the signed 3, so
             // nothing but the signature can expose the swap.
             e["body"] = encodeJson(indexBody(4));
             return json::value(e);
         },
         "the index signature does not verify against the pinned key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)verifyCollectionsIndex(c.make(), f.key);
            // Reached when nothing was thrown. ADD_FAILURE records the miss and lets the loop go
            // on, whereas an exception of an unrelated type leaves the loop and ends the test as
            // failed.
            ADD_FAILURE() << "accepted";
        } catch (const CollectionsSignatureError &e) {
            if (c.prefixOnly)
                EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
            else
                EXPECT_EQ(e.message().toStdString(), c.message.toStdString());
        }
    }
}

TEST(VerifyCollectionsIndex, BodyChecksFollowTheirOrder)
{
    Fixture f;
    const auto row = [](const char *id) { return collectionRow(id, 1, kSha); };
    const auto withRow = [](json::object r) { return indexBody(1, json::array{std::move(r)}); };
    // Applies one edit to a valid row before the body is signed. Editing after signing would end
    // in a signature error and never reach the check under test.
    const auto editRow = [&](auto edit) {
        auto r = row("pack");
        edit(r);
        return withRow(r);
    };
    // Reaches into the first version row by reference, so the edit lands in the row that editRow
    // then wraps in a body.
    const auto editVersion = [&](auto edit) {
        return editRow([&](json::object &r) { edit(r["versions"].as_array()[0].as_object()); });
    };
    // Picks the expected exception type: OldFormat for content belonging to another format
    // generation, Wire for the other malformed data.
    enum Kind { Wire, OldFormat };
    struct Case
    {
        const char *name;
        json::object body;
        Kind kind;
        QString message;
    };
    auto body1 = indexBody(1);
    // The format version and the index version are separate numbers; indexBody(1) sets the latter,
    // and this line alone makes the body an old one.
    body1["format_version"] = 1;
    auto other = indexBody(1);
    other["format"] = "x.body";
    auto realVersion = indexBody(1);
    // Numbers are judged by JSON type, not by value: the "version real" case uses 1.0, which is
    // whole but still a real, and is refused too.
    realVersion["index_version"] = 1.5;
    // One character too long. Ids of 32 characters and of two ("a1") pass in the acceptance test
    // below, while 33 and one are refused.
    const QString s33(33, u'a');
    const std::vector<Case> cases = {
        {"old body", body1, OldFormat, "the index body is version 1, not 2; earlier formats are not read"},
        {"other body", other, Wire, "the index body is x.body version 2"},
        {"index version real", realVersion, Wire, "index_version is not an integer: 1.5"},
        {"row not object", indexBody(1, json::array{1}), Wire, "a collections[] row is not an object"},
        {"id not text", editRow([](json::object &r) { r["id"] = 7; }), Wire, "collection id is not a string: 7"},
        {"id of one letter", withRow(row("a")), Wire, "collection id \"a\" is not an id"},
        {"id of 33", withRow(row(s33.toLatin1().constData())), Wire,
         QStringLiteral("collection id \"") + s33 + QStringLiteral("\" is not an id")},
        {"id with capital", withRow(row("aB")), Wire, "collection id \"aB\" is not an id"},
        {"id from a digit", withRow(row("1a")), Wire, "collection id \"1a\" is not an id"},
        {"id with a line feed", withRow(row("ab\n")), Wire, "collection id \"ab\n\" is not an id"},
        {"twice", indexBody(1, json::array{row("pack"), row("pack")}), Wire, "the index lists \"pack\" twice"},
        {"label not text", editRow([](json::object &r) {
             // The bad label comes second, so a check that looked at the first element alone would
             // miss it.
             r["labels"] = json::array{"ok", 3};
         }),
         Wire, "pack label is not a string: 3"},
        {"malformed labels", editRow([](json::object &r) {
             // The message lists the offenders in their original order, "Bad" for its capital and
             // "x--y" for its doubled hyphen, and leaves out the valid "ok".
             r["labels"] = json::array{"Bad", "ok", "x--y"};
         }),
         Wire, "pack carries malformed labels [Bad, x--y]"},
        {"version row not object", editRow([](json::object &r) { r["versions"] = json::array{"v"}; }), Wire,
         "pack has a version row that is not an object"},
        {"version real", editVersion([](json::object &v) { v["version"] = 1.0; }), Wire,
         "pack version is not an integer: 1.0"},
        {"sha not text", editVersion([](json::object &v) { v["manifest_sha256"] = nullptr; }), Wire,
         "pack v1 sha is not a string: null"},
        {"sha upper", editVersion([](json::object &v) { v["manifest_sha256"] = std::string(64, 'B'); }), Wire,
         "pack v1 has no manifest_sha256"},
        {"retain not text", editVersion([](json::object &v) { v["retain_until"] = 5; }), Wire,
         "pack retain_until is not a string: 5"},
        {"retain not time", editVersion([](json::object &v) { v["retain_until"] = "soon"; }), Wire,
         "pack v1 retain_until \"soon\" is not a timestamp"},
        {"rights summary", editVersion([](json::object &v) { v["rights_summary"] = "x"; }), OldFormat,
         "pack v1 carries a rights summary, which no index of this format carries"},
        {"manifest bytes", editVersion([](json::object &v) { v.erase("manifest_bytes"); }), Wire,
         "pack manifest_bytes is not an integer: null"},
        {"track count", editVersion([](json::object &v) { v["track_count"] = "1"; }), Wire,
         "pack track_count is not an integer: 1"},
        {"current not integer", editRow([](json::object &r) { r["current_version"] = "1"; }), Wire,
         "pack current_version is not an integer: 1"},
        {"current missing", editRow([](json::object &r) { r["current_version"] = 9; }), Wire,
         "pack current_version 9 is not one of its versions"},
        {"title", editRow([](json::object &r) { r.erase("title"); }), Wire, "pack title is not a string: null"},
        {"summary", editRow([](json::object &r) { r["summary"] = false; }), Wire,
         "pack summary is not a string: false"},
        {"withdrawn not list",
         [] {
             auto b = indexBody(1);
             b["withdrawn_clip_ids"] = "x";
             return b;
         }(),
         Wire, "withdrawn_clip_ids is not a list"},
        {"offer first null",
         [] {
             auto b = indexBody(1);
             // Null is not the same as absent: an explicit null is refused here, while a body
             // without the key is accepted and gives no offer.
             b["offer_first"] = nullptr;
             return b;
         }(),
         Wire, "offer_first is not a collection id: null"},
        {"withdrawn element",
         [] {
             auto b = indexBody(1);
             b["withdrawn_clip_ids"] = json::array{"a", 2};
             return b;
         }(),
         Wire, "withdrawn clip id is not a string: 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&] { (void)verifyCollectionsIndex(envelope(f.signer, c.body), f.key); };
        // The exception type is a template argument, fixed at compile time, so the run-time kind
        // has to be turned into two separate calls.
        if (c.kind == OldFormat)
            expectCollectionsFailure<CollectionsOldFormatError>(run, c.message);
        else
            expectCollectionsFailure<CollectionsWireDataError>(run, c.message);
    }
}

TEST(VerifyCollectionsIndex, AcceptsTheEdgesAndKeepsTheEnvelope)
{
    Fixture f;
    // One "a" and 31 "z" make 32 characters, the longest id accepted.
    const QString s32 = u'a' + QString(31, u'z');
    auto retiring = collectionRow("a1", 2, kSha);
    retiring["versions"].as_array()[0].as_object()["retain_until"] = "2026-01-01T00:00:00Z";
    auto keeping = collectionRow(s32.toLatin1().constData(), 1, kSha);
    keeping["versions"].as_array()[0].as_object()["retain_until"] = nullptr;
    auto body = indexBody(7, json::array{retiring, keeping});
    // Clip ids are folded to lower case, so these two collapse into the single entry "abc"
    // expected below.
    body["withdrawn_clip_ids"] = json::array{"ABC", "abc"};
    // An offer naming a pack that the index does not list is kept as it stands, not refused.
    body["offer_first"] = "no-such-pack";
    const auto env = envelope(f.signer, body);

    const CollectionsIndex index = verifyCollectionsIndex(env, f.key);
    EXPECT_EQ(index.indexVersion, 7);
    ASSERT_EQ(index.collections.size(), 2u);
    EXPECT_EQ(index.envelope, env);
    EXPECT_EQ(index.offerFirst, QString("no-such-pack"));
    EXPECT_EQ(index.withdrawnClipIds, QSet<QString>{"abc"});
    EXPECT_EQ(index.collection(s32)->current().retainUntil, std::nullopt);

    const WallTime retireAt = *parseIsoTime(QStringLiteral("2026-01-01T00:00:00Z"));
    const CollectionEntry &first = *index.collection("a1");
    // Retirement starts at the retain_until instant itself: one microsecond earlier the pack is
    // still current, at the exact time it is retired.
    EXPECT_FALSE(first.isRetired(retireAt - std::chrono::microseconds(1)));
    EXPECT_TRUE(first.isRetired(retireAt));
    // A null retain_until means no end date, so the pack is not retired even a hundred years of
    // 365 days later.
    EXPECT_FALSE(index.collection(s32)->isRetired(retireAt + std::chrono::hours(24 * 365 * 100)));

    body.erase("offer_first");
    // The body has to be signed again, since removing a key changes the signed text.
    EXPECT_EQ(verifyCollectionsIndex(envelope(f.signer, body), f.key).offerFirst, std::nullopt);
}

TEST(PinnedCollectionsKey, RefusesEmptyMalformedAndShortKeys)
{
    Ed25519Signer signer;
    const QByteArray key = signer.publicKey();
    // Blanks and line ends around the base64 text are trimmed before decoding.
    EXPECT_EQ(
        pinnedCollectionsKeyFrom(QStringLiteral("  ") + QString::fromLatin1(key.toBase64()) + QStringLiteral("\n")),
        key);
    expectCollectionsFailure<CollectionsSignatureError>(
        [] { (void)pinnedCollectionsKeyFrom(" "); },
        "this build pins no collections index key (COLLECTIONS_INDEX_PUBLIC_KEY is empty), so no index can be trusted");
    // 31 bytes encode to 44 base64 characters, just as 32 do, so the length of the text cannot
    // reveal the short key; the decoded bytes have to be counted.
    expectCollectionsFailure<CollectionsSignatureError>(
        [&] { (void)pinnedCollectionsKeyFrom(QString::fromLatin1(key.left(31).toBase64())); },
        "the pinned index key is 31 bytes; an Ed25519 key is 32");
    try {
        (void)pinnedCollectionsKeyFrom("not*base64*at*all===");
        ADD_FAILURE();
    } catch (const CollectionsSignatureError &e) {
        EXPECT_TRUE(e.message().startsWith("the pinned index key is not base64: "));
    }
    // The key id is the first 16 hex digits of the key's SHA-256, which is 8 of its 32 bytes.
    EXPECT_EQ(collectionsKeyId(key), sha256Hex(key).left(16));
}

} // namespace
