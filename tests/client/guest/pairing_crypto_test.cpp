/*
 * Checks the pairing cryptography in two layers. X25519, HKDF-SHA256, HMAC-SHA256 and AES-256-GCM
 * are first run against published known answers. The envelope tests then seal JSON text with
 * standin::sealPairingEnvelope and open it through PairingKeyPair, or alter one part of a stored
 * envelope and compare the start of the error message. The RFC 7748 keys serve both layers: Bob's
 * pair receives the fixed envelope, and Alice's private key acts as its ephemeral key.
 */
#include "kit/crypto_primitives.h"
#include "models/guest/pairing_envelope.h"
#include "standin_pairing.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray hex(const char *text)
{
    // QByteArray::fromHex skips characters that are not hex digits, so a mistyped vector raises no
    // error here; it shows up later as a failed comparison.
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray repeated(char byte, int count)
{
    // The count is given explicitly, so a run of '\0' bytes keeps its full length instead of
    // ending at the first zero.
    return QByteArray(count, byte);
}

// Both ends are included: sequence(0, 11) is the 12-byte nonce 00 to 0b, and sequence(0xb0, 0xff)
// is 80 bytes. The counter is an int because a byte-sized one would wrap at 0xff and the loop
// would not end.
QByteArray sequence(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out.append(static_cast<char>(i));
    return out;
}

// RFC 7748 section 6.1.
const QByteArray kAlicePrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const QByteArray kAlicePublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const QByteArray kBobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const QByteArray kBobPublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const QByteArray kShared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

json::object fixedEnvelope()
{
    // TAVOLUNE_TEST_DATA_DIR must be a string literal defined by the build, since it is joined to
    // the file name at compile time.
    QFile file(QStringLiteral(TAVOLUNE_TEST_DATA_DIR "/pairing_envelope/fixed.json"));
    // EXPECT_TRUE is used because ASSERT_TRUE compiles only in functions that return void.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll().trimmed();
    return parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))->as_object();
}

/// The key pair the fixed envelope was sealed to.
PairingKeyPair bob()
{
    return PairingKeyPair(kBobPrivate, kBobPublic);
}

// The text inside the fixed envelope, byte for byte. The ü is spelled as its two UTF-8 bytes c3
// bc, so the sealed bytes do not depend on the source encoding, and a change of member order or
// spacing would change the ciphertext.
const QByteArray kFixedPlaintext = QByteArray("{\"pairing_id\":\"pair-7\",\"pairing_secret\":\"s3cret-\xc3\xbc\"}");

// Turns the outcome of open into a string that tests can compare. Only PairingSealError is caught;
// an exception of an unrelated type leaves the function and fails the test by itself.
QString openError(const PairingKeyPair &keys, const json::object &envelope, QByteArrayView label = kPairingLabel)
{
    try {
        (void)keys.open(envelope, label);
    } catch (const PairingSealError &e) {
        return e.message();
    }
    // A value no expected message starts with, so an envelope that opens by mistake fails the
    // comparison visibly.
    return QStringLiteral("<opened>");
}

} // namespace

TEST(CryptoPrimitives, X25519KnownAnswers)
{
    const auto alice = x25519FromPrivate(kAlicePrivate);
    const auto bob = x25519FromPrivate(kBobPrivate);
    // Stops the test here on failure, because the lines below dereference both results.
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(alice->publicKey.toHex(), kAlicePublic.toHex());
    EXPECT_EQ(bob->publicKey.toHex(), kBobPublic.toHex());
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret. Checking both directions catches swapped arguments.
    EXPECT_EQ(x25519Shared(kAlicePrivate, kBobPublic)->toHex(), kShared.toHex());
    EXPECT_EQ(x25519Shared(kBobPrivate, kAlicePublic)->toHex(), kShared.toHex());
}

TEST(CryptoPrimitives, X25519RefusesALowOrderPeerKey)
{
    // The all-zero point and the point of order 1 give an all-zero secret.
    for (const QByteArray &peer :
         {repeated('\0', 32), hex("0100000000000000000000000000000000000000000000000000000000000000")}) {
        // An all-zero secret would be the same whatever our private key is, so the call has to
        // report failure rather than hand back 32 zero bytes that a key could be derived from.
        const auto shared = x25519Shared(kBobPrivate, peer);
        EXPECT_FALSE(shared.hasValue());
    }
}

TEST(CryptoPrimitives, FreshKeyPairsDiffer)
{
    const PairingKeyPair a = X25519PairingCrypto::newKeyPair();
    const PairingKeyPair b = X25519PairingCrypto::newKeyPair();
    EXPECT_EQ(a.publicKey().size(), 32);
    EXPECT_NE(a.publicKey(), b.publicKey());
    // 32 bytes make eleven base64 groups of four characters, the last one holding two bytes and a
    // single '=', which gives 44.
    EXPECT_EQ(a.publicKeyBase64().size(), 44);
    EXPECT_TRUE(a.publicKeyBase64().endsWith(u'='));
}

TEST(CryptoPrimitives, HkdfSha256KnownAnswers)
{
    struct Case
    {
        const char *name;
        QByteArray ikm, salt, info;
        int length;
        const char *okm;
    };
    // Both output lengths exceed one 32-byte SHA-256 result, so the expansion has to chain blocks
    // and cut the last: 42 is 32 + 10, and 82 is 32 + 32 + 18. Case 3 covers an empty salt and
    // info, which must be accepted as input and not treated as an error.
    const Case cases[] = {
        {"RFC 5869 case 1", repeated('\x0b', 22), sequence(0x00, 0x0c), sequence(0xf0, 0xf9), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"RFC 5869 case 2", sequence(0x00, 0x4f), sequence(0x60, 0xaf), sequence(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c"
         "2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"RFC 5869 case 3 (empty salt and info)",
         repeated('\x0b', 22),
         {},
         {},
         42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hkdfSha256(c.ikm, c.salt, c.info, c.length).toHex(), QByteArray(c.okm));
    }
}

TEST(CryptoPrimitives, HmacSha256KnownAnswers)
{
    struct Case
    {
        const char *name;
        QByteArray key, data;
        const char *mac;
    };
    // The keys cover both sides of the 64-byte SHA-256 block: 4, 20 and 25 bytes are padded up to
    // it, while 131 bytes are hashed down first. The data goes from 8 bytes to more than two
    // blocks.
    const Case cases[] = {
        {"RFC 4231 case 1", repeated('\x0b', 20), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 case 2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 case 3", repeated('\xaa', 20), repeated('\xdd', 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"RFC 4231 case 4", sequence(0x01, 0x19), repeated('\xcd', 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"RFC 4231 case 6 (key longer than a block)", repeated('\xaa', 131),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 case 7 (key and data longer than a block)", repeated('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hmacSha256(c.key, c.data).toHex(), QByteArray(c.mac));
    }
}

TEST(CryptoPrimitives, HmacHexHashesTheNonceTextAsReceived)
{
    // The nonce is never trimmed or hex-decoded: "Hi There" keyed by "Jefe" differs from " Hi There".
    const QString a = X25519PairingCrypto::hmacHex(QStringLiteral("what do ya want for nothing?"),
                                                   QStringLiteral("Jefe"));
    // hmacHex takes the nonce first and the secret second, the reverse of hmacSha256, which takes
    // the key first. This is RFC 4231 case 2 again, so swapped arguments would give another
    // digest.
    EXPECT_EQ(a, QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    const QString padded = X25519PairingCrypto::hmacHex(QStringLiteral(" what do ya want for nothing?"),
                                                        QStringLiteral("Jefe"));
    EXPECT_NE(padded, a);
    // The digest is 32 bytes written as 64 lower-case hex digits; the case matters to anything
    // that compares the digest as text.
    EXPECT_EQ(padded.size(), 64);
    EXPECT_EQ(padded, padded.toLower());
    // A hex-looking nonce is hashed as its characters.
    const QString hexNonce = X25519PairingCrypto::hmacHex(QStringLiteral("00ff"), QStringLiteral("k"));
    // The data is the four characters 30 30 66 66, not the two bytes 00 ff.
    EXPECT_EQ(hexNonce, QString::fromLatin1(hmacSha256("k", "00ff").toHex()));
    // A secret longer than the block is hashed first, as RFC 4231 case 6 shows.
    EXPECT_EQ(X25519PairingCrypto::hmacHex(QStringLiteral("Test Using Larger Than Block-Size Key - Hash Key First"),
                                           QString(131, QChar(u'k'))),
              QString::fromLatin1(
                  hmacSha256(QByteArray(131, 'k'), "Test Using Larger Than Block-Size Key - Hash Key First").toHex()));
}

TEST(CryptoPrimitives, Aes256GcmKnownAnswers)
{
    const QByteArray key15 = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray iv15 = hex("cafebabefacedbaddecaf888");
    // 64 bytes, four full AES blocks. Case 16 takes only the first 60, so its last block is
    // partial (3 * 16 + 12), and adds 20 bytes of authenticated data. Its ciphertext is still the
    // start of case 15's, because authenticated data affects the tag alone.
    const QByteArray plain15 = hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e"
        "2449a6b525b16aedf5aa0de657ba637b391aafd255");
    struct Case
    {
        const char *name;
        QByteArray key, iv, aad, plain;
        const char *cipher;
        const char *tag;
    };
    const Case cases[] = {
        {"GCM case 13", repeated('\0', 32), repeated('\0', 12), {}, {}, "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"GCM case 14",
         repeated('\0', 32),
         repeated('\0', 12),
         {},
         repeated('\0', 16),
         "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"GCM case 15",
         key15,
         iv15,
         {},
         plain15,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
         "7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {"GCM case 16", key15, iv15, hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), plain15.first(60),
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
         "7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto sealed = aes256GcmEncrypt(c.key, c.iv, c.aad, c.plain);
        ASSERT_TRUE(sealed.hasValue());
        EXPECT_EQ(sealed->ciphertext.toHex(), QByteArray(c.cipher));
        EXPECT_EQ(sealed->tag.toHex(), QByteArray(c.tag));
        // Decryption starts from the published ciphertext and tag, not from what was just
        // encrypted, so an error shared by both directions cannot cancel itself out.
        const auto opened = aes256GcmDecrypt(c.key, c.iv, c.aad, hex(c.cipher), hex(c.tag));
        ASSERT_TRUE(opened.hasValue());
        // For case 13 the correct result is an empty plaintext, which must stay distinct from the
        // failed result expected below.
        EXPECT_EQ(*opened, c.plain);
        QByteArray badTag = hex(c.tag);
        // Flips one bit of the tag. With key, nonce and ciphertext all correct, the call must
        // still refuse, and in case 13 the tag is all there is to check.
        badTag[0] = static_cast<char>(badTag[0] ^ 1);
        EXPECT_FALSE(aes256GcmDecrypt(c.key, c.iv, c.aad, hex(c.cipher), badTag).hasValue());
    }
}

TEST(PairingEnvelope, TheFixedEnvelopeOpensAndTheStandinSealsItByteForByte)
{
    const json::object envelope = fixedEnvelope();
    const json::object opened = bob().open(envelope);
    EXPECT_EQ(jsonQString(opened, "pairing_id"), QStringLiteral("pair-7"));
    EXPECT_EQ(jsonQString(opened, "pairing_secret"), QStringLiteral("s3cret-ü"));

    // With the ephemeral private key and the nonce both fixed, sealing has no random input left.
    // The result can therefore be compared whole with the stored envelope, which ties the sealing
    // helper and the opening code to one format.
    const json::object resealed = standin::sealPairingEnvelope(kBobPublic, kFixedPlaintext, kAlicePrivate,
                                                               sequence(0, 11));
    EXPECT_EQ(encodeJson(resealed), encodeJson(envelope));
}

TEST(PairingEnvelope, AFreshSealOpensWithTheMatchingKeyOnly)
{
    const PairingKeyPair mine = X25519PairingCrypto::newKeyPair();
    // No ephemeral key or nonce is passed here, unlike the fixed case. The additional member "x"
    // shows that unknown members in the plaintext do not stop it from opening.
    const json::object envelope = standin::sealPairingEnvelope(mine.publicKey(),
                                                               R"({"pairing_id":"p","pairing_secret":"s","x":1})");
    EXPECT_EQ(jsonQString(mine.open(envelope), "pairing_secret"), QStringLiteral("s"));
    // A wrong private key has no error of its own: it derives another AES key, and the failure
    // appears as a tag that does not match.
    EXPECT_TRUE(openError(X25519PairingCrypto::newKeyPair(), envelope)
                    .startsWith(QStringLiteral("pairing seal did not authenticate: ")));
}

TEST(PairingEnvelope, RefusesWhatIsNotASoundSeal)
{
    const json::object fixed = fixedEnvelope();
    // Works on a copy, so each case differs from the sound envelope in exactly one member and the
    // expected message can be traced to that member.
    const auto with = [&fixed](std::string_view key, auto value) {
        json::object copy = fixed;
        copy[key] = value;
        return copy;
    };
    const auto without = [&fixed](std::string_view key) {
        json::object copy = fixed;
        copy.erase(key);
        return copy;
    };
    const QByteArray sealed = QByteArray::fromBase64(QByteArray(fixed.at("ciphertext").as_string().c_str()));
    // Flips one bit and encodes the bytes as base64 again. The envelope stays well formed, so the
    // refusal has to come from authentication and not from parsing.
    const auto flipped = [&sealed](qsizetype index) {
        QByteArray copy = sealed;
        copy[index] = static_cast<char>(copy[index] ^ 0x40);
        return copy.toBase64().toStdString();
    };
    struct Case
    {
        const char *name;
        json::object envelope;
        const char *message; ///< the start of the message
    };
    // The cases pin which check answers for which fault: the algorithm name, then the form of the
    // members, then the lengths, then authentication. The unpadded epk is Alice's real public key
    // without its final '=', so only strict base64 decoding refuses it. The other nonce ends in 0c
    // instead of 0b. The tag takes the last 16 bytes of the ciphertext member, so 15 bytes cannot
    // hold one, and flipping the final byte hits the tag. A low-order epk and an empty nonce are
    // reported like a wrong key.
    const Case cases[] = {
        {"other alg", with("alg", "x25519-hkdf-sha256-chacha20"),
         "unknown pairing seal algorithm: x25519-hkdf-sha256-chacha20"},
        {"missing alg", without("alg"), "unknown pairing seal algorithm: null"},
        {"missing epk", without("epk"), "malformed pairing seal envelope: "},
        {"nonce not a text", with("nonce", 12), "malformed pairing seal envelope: "},
        {"bad base64", with("ciphertext", "not*base64"), "malformed pairing seal envelope: "},
        {"base64 without padding", with("epk", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo"),
         "malformed pairing seal envelope: "},
        {"31-byte epk", with("epk", QByteArray(31, 'e').toBase64().toStdString()),
         "pairing seal ephemeral key is 31 bytes, not 32"},
        {"15-byte ciphertext", with("ciphertext", QByteArray(15, 'c').toBase64().toStdString()),
         "pairing seal ciphertext is too short to carry its authentication tag"},
        {"changed ciphertext byte", with("ciphertext", flipped(3)), "pairing seal did not authenticate: "},
        {"changed tag byte", with("ciphertext", flipped(sealed.size() - 1)), "pairing seal did not authenticate: "},
        {"other nonce", with("nonce", "AAECAwQFBgcICQoM"), "pairing seal did not authenticate: "},
        {"low-order epk", with("epk", QByteArray(32, '\0').toBase64().toStdString()),
         "pairing seal did not authenticate: "},
        {"empty nonce", with("nonce", ""), "pairing seal did not authenticate: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the start is compared, because messages ending in ": " continue with a detail that
        // is not pinned here. The streamed openError call runs only when the check fails.
        EXPECT_TRUE(openError(bob(), c.envelope).startsWith(QString::fromUtf8(c.message)))
            << openError(bob(), c.envelope).toStdString();
    }
    // Sealed under another label: the key and the authenticated data differ.
    const json::object otherLabel = standin::sealPairingEnvelope(kBobPublic, kFixedPlaintext, kAlicePrivate,
                                                                 sequence(0, 11), "another-pairing-label-v0xx");
    EXPECT_TRUE(openError(bob(), otherLabel).startsWith(QStringLiteral("pairing seal did not authenticate: ")));
    // A plaintext that is JSON but not an object.
    const json::object array = standin::sealPairingEnvelope(kBobPublic, "[1,2]", kAlicePrivate, sequence(0, 11));
    // This envelope authenticates, since key, label and nonce are right; it is refused afterwards
    // for the shape of its content. The message is compared whole, so nothing of the decrypted
    // text may be appended to it.
    EXPECT_EQ(openError(bob(), array), QStringLiteral("pairing seal did not contain a JSON object"));
}

TEST(PairingEnvelope, TextFormsCarryNoSecret)
{
    // The text form is the class name around the message and nothing more.
    EXPECT_EQ(PairingSealError(QStringLiteral("x")).text(), QStringLiteral("PairingSealError(x)"));
}
