/*
 * Verifies Ed25519 signatures with OpenSSL's big numbers. ed25519Verify decodes the public key A
 * and the signature's point R, reads the scalar S, hashes R, key and message into k, and accepts
 * when S·B equals R + k·A. Num and Ctx own the OpenSSL objects, Field computes modulo p, and Curve
 * holds the constants, built once and then only read. Points stay in projective form throughout,
 * so only decoding needs a modular inverse.
 */
#include "kit/ed25519_verify.h"

#include "kit/digests.h"

#include <openssl/bn.h>

#include <array>
#include <new>
#include <optional>
#include <utility>

// Written for clarity on public data, not for constant time: the index signature is the only input.
namespace {

// Owns one BIGNUM with value semantics. After a move the source holds null and may only be
// assigned to or destroyed. get() gives a writable pointer even from a const Num, so callers must
// write only to numbers of their own.
class Num
{
public:
    Num()
        : m_bn(BN_new())
    {
        if (!m_bn)
            throw std::bad_alloc();
    }
    explicit Num(unsigned long word)
        : Num()
    {
        BN_set_word(m_bn, word);
    }
    Num(const Num &other)
        : m_bn(BN_dup(other.m_bn))
    {
        if (!m_bn)
            throw std::bad_alloc();
    }
    Num(Num &&other) noexcept
        : m_bn(std::exchange(other.m_bn, nullptr))
    {}
    // Taking the operand by value serves copy and move alike; the old number is freed with the
    // parameter.
    Num &operator=(Num other) noexcept
    {
        std::swap(m_bn, other.m_bn);
        return *this;
    }
    ~Num() { BN_free(m_bn); }

    [[nodiscard]] BIGNUM *get() const { return m_bn; }

    static Num fromLittleEndian(const unsigned char *bytes, int length)
    {
        Num n;
        if (!BN_lebin2bn(bytes, length, n.m_bn))
            throw std::bad_alloc();
        return n;
    }
    static Num fromDecimal(const char *text)
    {
        Num n;
        // BN_dec2bn writes into the number it is pointed at when that is not null, so n keeps its
        // own BIGNUM.
        BIGNUM *bn = n.m_bn;
        if (!BN_dec2bn(&bn, text))
            throw std::bad_alloc();
        return n;
    }

private:
    BIGNUM *m_bn;
};

class Ctx
{
public:
    Ctx()
        : m_ctx(BN_CTX_new())
    {
        if (!m_ctx)
            throw std::bad_alloc();
    }
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;
    ~Ctx() { BN_CTX_free(m_ctx); }
    [[nodiscard]] BN_CTX *get() const { return m_ctx; }

private:
    BN_CTX *m_ctx;
};

// Extended coordinates: x = X / Z, y = Y / Z and T = X·Y / Z, with Z never zero.
struct Point
{
    Num X, Y, Z, T;
};

struct Curve;
const Curve &curve();

// Arithmetic modulo p; every result lies in 0 … p − 1.
class Field
{
public:
    explicit Field(const Num &p)
        : m_p(p)
    {}
    [[nodiscard]] Num mul(const Num &a, const Num &b) const
    {
        Num r;
        BN_mod_mul(r.get(), a.get(), b.get(), m_p.get(), m_ctx.get());
        return r;
    }
    [[nodiscard]] Num add(const Num &a, const Num &b) const
    {
        Num r;
        BN_mod_add(r.get(), a.get(), b.get(), m_p.get(), m_ctx.get());
        return r;
    }
    [[nodiscard]] Num sub(const Num &a, const Num &b) const
    {
        Num r;
        BN_mod_sub(r.get(), a.get(), b.get(), m_p.get(), m_ctx.get());
        return r;
    }
    [[nodiscard]] Num pow(const Num &a, const Num &e) const
    {
        Num r;
        BN_mod_exp(r.get(), a.get(), e.get(), m_p.get(), m_ctx.get());
        return r;
    }
    // Empty when there is no inverse, which modulo the prime p means zero.
    [[nodiscard]] std::optional<Num> inverse(const Num &a) const
    {
        Num r;
        if (!BN_mod_inverse(r.get(), a.get(), m_p.get(), m_ctx.get()))
            return std::nullopt;
        return r;
    }
    [[nodiscard]] bool isZero(const Num &a) const { return BN_is_zero(a.get()) == 1; }
    // Compares the numbers as they are, so both must already be reduced modulo p.
    [[nodiscard]] bool equal(const Num &a, const Num &b) const { return BN_cmp(a.get(), b.get()) == 0; }

private:
    // A reference: the modulus must outlive the Field and keep its value.
    const Num &m_p;
    // Scratch space that even the const methods write to, so one Field must not serve two threads
    // at once.
    Ctx m_ctx;
};

struct Curve
{
    Num p;
    Num d;
    Num twoD;
    Num order; // L
    Num sqrtMinusOne;
    Num sqrtExponent; // (p + 3) / 8
    Point base;
};

std::optional<Point> decodePoint(const Curve &c, const Field &f, const unsigned char *bytes);

Curve makeCurve()
{
    Curve c;
    // p = 2^255 - 19
    Num two(2);
    BN_set_word(c.p.get(), 1);
    BN_lshift(c.p.get(), c.p.get(), 255);
    BN_sub_word(c.p.get(), 19);
    Field f(c.p);

    const Num inv121666 = *f.inverse(Num(121666));
    // d = -121665 / 121666 modulo p.
    c.d = f.sub(Num(0), f.mul(Num(121665), inv121666));
    c.twoD = f.add(c.d, c.d);

    c.order = Num::fromDecimal("27742317777372353535851937790883648493");
    Num twoTo252;
    BN_set_word(twoTo252.get(), 1);
    BN_lshift(twoTo252.get(), twoTo252.get(), 252);
    // L = 2^252 plus the decimal number above.
    BN_add(c.order.get(), c.order.get(), twoTo252.get());

    // sqrt(-1) = 2^((p - 1) / 4)
    Num e(c.p);
    BN_sub_word(e.get(), 1);
    BN_rshift(e.get(), e.get(), 2);
    // p leaves 5 when divided by 8, so 2 is not a square and 2^((p - 1) / 2) is -1; half that
    // exponent gives a root of -1.
    c.sqrtMinusOne = f.pow(two, e);

    c.sqrtExponent = Num(c.p);
    BN_add_word(c.sqrtExponent.get(), 3);
    BN_rshift(c.sqrtExponent.get(), c.sqrtExponent.get(), 3);

    // B: y = 4 / 5 with an even x
    const Num y = f.mul(Num(4), *f.inverse(Num(5)));
    std::array<unsigned char, 32> encoded{};
    BN_bn2lebinpad(y.get(), encoded.data(), 32);
    // decodePoint reads p, d, sqrtMinusOne and sqrtExponent, so they must be set by now. It is
    // handed c because calling curve() here would re-enter the static that is still being
    // initialized.
    c.base = *decodePoint(c, f, encoded.data());
    return c;
}

const Curve &curve()
{
    static const Curve c = makeCurve();
    return c;
}

Point neutral()
{
    return {Num(0), Num(1), Num(1), Num(0)};
}

// The same formula holds for two different points, for doubling and for the neutral point, and
// multiply relies on all three. The result keeps T = X·Y / Z: (e·ff)(g·h) / (ff·g) = e·h.
Point add(const Curve &c, const Field &f, const Point &p1, const Point &p2)
{
    const Num a = f.mul(f.sub(p1.Y, p1.X), f.sub(p2.Y, p2.X));
    const Num b = f.mul(f.add(p1.Y, p1.X), f.add(p2.Y, p2.X));
    const Num cc = f.mul(f.mul(c.twoD, p1.T), p2.T);
    const Num dd = f.mul(f.add(p1.Z, p1.Z), p2.Z);
    const Num e = f.sub(b, a);
    const Num ff = f.sub(dd, cc);
    const Num g = f.add(dd, cc);
    const Num h = f.add(b, a);
    return {f.mul(e, ff), f.mul(g, h), f.mul(ff, g), f.mul(e, h)};
}

// Double-and-add from the lowest bit. For scalar 5, binary 101, it adds the point, skips twice the
// point and adds four times the point. A zero scalar gives the neutral point.
Point multiply(const Curve &c, const Field &f, Num scalar, Point point)
{
    Point result = neutral();
    while (!BN_is_zero(scalar.get())) {
        if (BN_is_odd(scalar.get()))
            result = add(c, f, result, point);
        point = add(c, f, point, point);
        BN_rshift1(scalar.get(), scalar.get());
    }
    return result;
}

// Cross-multiplies instead of dividing: X1 / Z1 = X2 / Z2 exactly when X1·Z2 = X2·Z1.
bool samePoint(const Field &f, const Point &a, const Point &b)
{
    return f.isZero(f.sub(f.mul(a.X, b.Z), f.mul(b.X, a.Z))) && f.isZero(f.sub(f.mul(a.Y, b.Z), f.mul(b.Y, a.Z)));
}

bool hasSmallOrder(const Curve &c, const Field &f, const Point &p)
{
    // Three doublings give 8·p, which is neutral exactly when the order of p divides 8, the
    // curve's cofactor.
    Point q = add(c, f, p, p);
    q = add(c, f, q, q);
    q = add(c, f, q, q);
    return samePoint(f, q, neutral());
}

// The 32 bytes hold y in little-endian order, with the parity of x in the top bit. x comes from x²
// = (y² - 1) / (d·y² + 1).
std::optional<Point> decodePoint(const Curve &c, const Field &f, const unsigned char *bytes)
{
    std::array<unsigned char, 32> copy{};
    std::copy(bytes, bytes + 32, copy.begin());
    const bool sign = (copy[31] & 0x80) != 0;
    copy[31] &= 0x7f;
    const Num y = Num::fromLittleEndian(copy.data(), 32);
    // y and y + p would name the same point, so only the reduced form is accepted.
    if (BN_cmp(y.get(), c.p.get()) >= 0)
        return std::nullopt;
    const Num yy = f.mul(y, y);
    const Num u = f.sub(yy, Num(1));
    const auto vInverse = f.inverse(f.add(f.mul(c.d, yy), Num(1)));
    if (!vInverse)
        return std::nullopt;
    const Num xx = f.mul(u, *vInverse);
    Num x;
    if (f.isZero(xx)) {
        // Zero is its own negative, so an odd x cannot exist here.
        if (sign)
            return std::nullopt;
        x = Num(0);
    } else {
        // If xx is a square, this candidate squares to xx or to -xx, and in the second case a
        // factor sqrt(-1) corrects it. If neither matches, xx has no root and the bytes name no
        // point.
        x = f.pow(xx, c.sqrtExponent);
        if (!f.equal(f.mul(x, x), xx))
            x = f.mul(x, c.sqrtMinusOne);
        if (!f.equal(f.mul(x, x), xx))
            return std::nullopt;
        // p is odd, so x and p - x differ in parity and exactly one fits the sign bit.
        if ((BN_is_odd(x.get()) == 1) != sign)
            x = f.sub(Num(0), x);
    }
    Num t = f.mul(x, y);
    return Point{std::move(x), y, Num(1), std::move(t)};
}

} // namespace

bool ed25519Verify(QByteArrayView message, QByteArrayView publicKey, QByteArrayView signature)
{
    // The code below reads 32 and 64 bytes through raw pointers, so the sizes must be exact.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    try {
        const Curve &c = curve();
        const Field f(c.p);
        const auto *keyBytes = reinterpret_cast<const unsigned char *>(publicKey.data());
        const auto *sigBytes = reinterpret_cast<const unsigned char *>(signature.data());

        const auto a = decodePoint(c, f, keyBytes);
        // With a key of small order, k·A takes at most eight values, so one signature could fit
        // many messages.
        if (!a || hasSmallOrder(c, f, *a))
            return false;
        const auto r = decodePoint(c, f, sigBytes);
        if (!r || hasSmallOrder(c, f, *r))
            return false;
        const Num s = Num::fromLittleEndian(sigBytes + 32, 32);
        // S + L gives the same point as S, so without this limit a second signature would pass for
        // the same message.
        if (BN_cmp(s.get(), c.order.get()) >= 0)
            return false;

        // Hashes the encodings as received, in the fixed order R, key, message.
        const QByteArray h = sha512({signature.first(32), publicKey, message});
        Num k = Num::fromLittleEndian(reinterpret_cast<const unsigned char *>(h.constData()), 64);
        Ctx ctx;
        // Brings the 512-bit hash below L, so multiply runs at most 253 rounds.
        BN_nnmod(k.get(), k.get(), c.order.get(), ctx.get());

        const Point left = multiply(c, f, s, c.base);
        const Point right = add(c, f, *r, multiply(c, f, k, *a));
        return samePoint(f, left, right);
    } catch (...) {
        // A failure on the way, such as running out of memory, counts as not verified.
        return false;
    }
}
