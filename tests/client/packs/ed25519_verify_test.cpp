/*
 * Checks ed25519Verify against published signatures, hand-built malformed inputs and randomly
 * damaged ones. Ed25519Signer::referenceVerify gives the second opinion: it first confirms that
 * the typed vectors are valid, and in the random test it decides what the answer must be. The
 * vector table feeds the first three tests, which start from a valid signature and replace one
 * part of it. The small helpers build those parts as raw bytes in little-endian order, the order
 * in which Ed25519 encodes numbers.
 */
#include "kit/ed25519_verify.h"

#include "ed25519_signer.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Takes the bytes by value, so the caller's original stays intact for the next check. Bits count
// from the lowest bit of byte 0: bit 17 is byte 17 / 8 = 2 with mask 1 << 1. The bit must lie
// inside the array, so an empty array has no valid argument.
QByteArray flipBit(QByteArray bytes, int bit)
{
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    return bytes;
}

// Little-endian 32 bytes of a hexadecimal big-endian number.
QByteArray littleEndian(const char *bigEndianHex)
{
    QByteArray be = QByteArray::fromHex(bigEndianHex);
    // Pads on the left while the number is still big-endian, so that after the reversal the zeros
    // end up in the high bytes. The input may have at most 64 hex digits.
    be = QByteArray(32 - be.size(), '\0') + be;
    std::reverse(be.begin(), be.end());
    return be;
}

// The group order L, big-endian. A canonical S is below it.
const char *const kOrderHex = "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed";
// The field prime p = 2^255 - 19. p and p + 1 still fit in the 255 bits of an encoded y but reduce
// to 0 and 1, which makes them second spellings of values that already have a canonical one.
const char *const kPHex = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
const char *const kPPlusOneHex = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee";
// The encoding of the base point B.
const char *const kBaseHex = "5866666666666666666666666666666666666666666666666666666666666666";

struct RfcVector
{
    const char *name;
    const char *publicKey;
    const char *message;
    // 64 bytes once decoded: R in the first 32, S in the last 32. The offsets 256 and mid(32) in
    // the tests rely on this.
    const char *signature;
};

// RFC 8032 section 7.1 (TEST 1, 2, 3 and SHA(abc)).
const RfcVector kRfcVectors[] = {
    {"test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
    {"sha abc", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad"
     "9bef1177331a704"},
};

// The canonical encodings of the eight points of small order, and y = 1 with the sign bit set
// (x² ≡ 0), which no point has.
const char *const kSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

TEST(Ed25519Verify, RfcVectorsVerifyAndEveryKindOfFlippedBitFails)
{
    for (const auto &v : kRfcVectors) {
        SCOPED_TRACE(v.name);
        const QByteArray key = hex(v.publicKey), message = hex(v.message), sig = hex(v.signature);
        ASSERT_TRUE(Ed25519Signer::referenceVerify(message, key, sig)) << "vector typed wrong";
        EXPECT_TRUE(ed25519Verify(message, key, sig));
        // The first vector signs the empty message, which has no bit to flip.
        if (!message.isEmpty()) {
            EXPECT_FALSE(ed25519Verify(flipBit(message, 3), key, sig));
        }
        EXPECT_FALSE(ed25519Verify(message, flipBit(key, 17), sig));
        // Bit 9 falls in byte 1, inside R; bit 256 + 5 = 261 falls in byte 32, the lowest byte of
        // S.
        EXPECT_FALSE(ed25519Verify(message, key, flipBit(sig, 9)));       // R
        EXPECT_FALSE(ed25519Verify(message, key, flipBit(sig, 256 + 5))); // S
    }
}

TEST(Ed25519Verify, NonCanonicalScalarsAndEncodingsFail)
{
    const auto &v = kRfcVectors[1];
    const QByteArray key = hex(v.publicKey), message = hex(v.message), sig = hex(v.signature);
    const QByteArray r = sig.left(32);

    // S + L: the same point arithmetic would accept it.
    QByteArray sPlusL(32, '\0');
    int carry = 0;
    const QByteArray order = littleEndian(kOrderHex);
    // Adds from the lowest byte up. With this vector, byte 0 gives 0x08 + 0xed = 0xf5 with no
    // carry, and byte 1 gives 0x5a + 0xd3 = 0x12d, so 0x2d is stored and 1 carried. The casts to
    // unsigned char matter where char is signed, since bytes from 0x80 up would otherwise add as
    // negative numbers.
    for (int i = 0; i < 32; ++i) {
        const int sum = static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
        sPlusL[i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    // S and L are both below 2^253, so their sum fits in 32 bytes. A carry left over would mean
    // that sPlusL is not S + L.
    ASSERT_EQ(carry, 0);

    struct Case
    {
        const char *name;
        QByteArray key;
        QByteArray sig;
    };
    // The message stays valid in each row; only the key or the signature changes. The overlong
    // rows still begin with the valid bytes, so a verifier that read just the first 32 or 64 would
    // accept them.
    const Case cases[] = {
        {"S = L", key, r + order},
        {"S + L", key, r + sPlusL},
        {"key y = p", littleEndian(kPHex), sig},
        {"key y = p + 1", littleEndian(kPPlusOneHex), sig},
        {"R y = p", key, littleEndian(kPHex) + sig.mid(32)},
        {"R y = p + 1", key, littleEndian(kPPlusOneHex) + sig.mid(32)},
        {"x squared 0 with the sign bit", hex("0100000000000000000000000000000000000000000000000000000000000080"), sig},
        {"key of 31 bytes", key.left(31), sig},
        {"key of 33 bytes", key + '\0', sig},
        {"signature of 63 bytes", key, sig.left(63)},
        {"signature of 65 bytes", key, sig + '\0'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ed25519Verify(message, c.key, c.sig));
    }
}

TEST(Ed25519Verify, SmallOrderKeysAndRsFail)
{
    // This vector signs the empty message, which is why {} is passed as the message below.
    const auto &v = kRfcVectors[0];
    const QByteArray key = hex(v.publicKey), sig = hex(v.signature);
    for (const char *encoding : kSmallOrder) {
        SCOPED_TRACE(encoding);
        EXPECT_FALSE(ed25519Verify({}, hex(encoding), sig));
        EXPECT_FALSE(ed25519Verify({}, key, hex(encoding) + sig.mid(32)));
    }
}

TEST(Ed25519Verify, NeutralKeyFailsAlthoughTheEquationHolds)
{
    // A = O, R = B, S = 1: [1]B = B + [k]O for every message, so only the small-order check refuses.
    QByteArray one(32, '\0');
    // S is little-endian, so the number 1 goes into the first byte.
    one[0] = 1;
    const QByteArray neutral = hex(kSmallOrder[0]);
    EXPECT_FALSE(ed25519Verify("anything", neutral, hex(kBaseHex) + one));
}

TEST(Ed25519Verify, AgreesWithTheReferenceOnRandomSignaturesAndTheirBitFlips)
{
    auto *random = QRandomGenerator::global();
    for (int round = 0; round < 12; ++round) {
        Ed25519Signer signer;
        // The length runs from 0 to 199, so an empty message can come up.
        QByteArray message(static_cast<int>(random->bounded(200)), '\0');
        for (auto &b : message)
            b = static_cast<char>(random->bounded(256));
        const QByteArray key = signer.publicKey();
        const QByteArray sig = signer.sign(message);
        ASSERT_TRUE(ed25519Verify(message, key, sig));
        // The bounds are the sizes in bits: 64 * 8 = 512 for the signature and 32 * 8 = 256 for
        // the key. An empty message has no bit to flip, so it grows by one byte instead.
        const QByteArray flips[] = {
            flipBit(sig, static_cast<int>(random->bounded(512))),
            flipBit(key, static_cast<int>(random->bounded(256))),
            message.isEmpty() ? message + 'x' : flipBit(message, static_cast<int>(random->bounded(message.size() * 8))),
        };
        // Each damaged input is held to the reference's answer and not to a fixed false, so the
        // test passes only when both verifiers decide alike.
        EXPECT_EQ(ed25519Verify(message, key, flips[0]), Ed25519Signer::referenceVerify(message, key, flips[0]));
        EXPECT_EQ(ed25519Verify(message, flips[1], sig), Ed25519Signer::referenceVerify(message, flips[1], sig));
        EXPECT_EQ(ed25519Verify(flips[2], key, sig), Ed25519Signer::referenceVerify(flips[2], key, sig));
    }
}

} // namespace
