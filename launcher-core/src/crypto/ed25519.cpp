/*
 * Decompresses a 32-byte Ed25519 public key into affine coordinates with OpenSSL big numbers, and
 * verifies signatures through OpenSSL's EVP interface. Decoding splits off the sign bit, solves
 * the curve equation for x through Field, picks the root by that bit and returns both coordinates
 * next to the original encoding. Verification uses only the encoding, so x and y play no part in
 * it. The operations of a Field share one scratch context, so an instance must not be used by two
 * threads at once; each decode builds its own.
 */
#include "crypto/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace orvalis::core {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

Bn bn_from_le(const std::array<std::uint8_t, 32>& le) { return Bn(BN_lebin2bn(le.data(), 32, nullptr)); }

std::array<std::uint8_t, 32> bn_to_le(const BIGNUM* b) {
    std::array<std::uint8_t, 32> out{};
    // Pads with zeros at the high end, so 1 becomes 01 followed by 31 zero bytes. Values reduced
    // modulo p always fit.
    BN_bn2lebinpad(b, out.data(), 32);
    return out;
}

// Field arithmetic modulo p = 2^255 - 19 for the one-off decompression; speed
// does not matter here, exactness does.
class Field {
public:
    // ctx_ and p_ are declared before d_, and p is computed first in the body, because mul and inv
    // already need both to work out d.
    Field() : ctx_(BN_CTX_new()), p_(bn()) {
        BN_set_word(p_.get(), 1);
        BN_lshift(p_.get(), p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        // d = -121665 / 121666
        Bn num = bn(), den = bn();
        BN_set_word(num.get(), 121665);
        // p - 121665 stands for -121665, which keeps the operand non-negative.
        BN_sub(num.get(), p_.get(), num.get());
        BN_set_word(den.get(), 121666);
        d_ = mul(num.get(), inv(den.get()).get());
    }
    bool ok() const { return ctx_ && p_ && d_; }
    const BIGNUM* p() const { return p_.get(); }
    const BIGNUM* d() const { return d_.get(); }

    Bn mul(const BIGNUM* a, const BIGNUM* b) {
        Bn r = bn();
        BN_mod_mul(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }
    Bn add(const BIGNUM* a, const BIGNUM* b) {
        Bn r = bn();
        BN_mod_add(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }
    Bn sub(const BIGNUM* a, const BIGNUM* b) {
        Bn r = bn();
        BN_mod_sub(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }
    Bn pow(const BIGNUM* a, const BIGNUM* e) {
        Bn r = bn();
        BN_mod_exp(r.get(), a, e, p_.get(), ctx_.get());
        return r;
    }
    // Fermat's little theorem: p is prime, so a^(p-2) is the inverse of a non-zero a. Zero gives
    // zero.
    Bn inv(const BIGNUM* a) {
        Bn e = bn();
        BN_copy(e.get(), p_.get());
        BN_sub_word(e.get(), 2);
        return pow(a, e.get());
    }
    Bn neg(const BIGNUM* a) {
        Bn zero = bn();
        BN_zero(zero.get());
        return sub(zero.get(), a);
    }

private:
    std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
    Bn p_;
    Bn d_;
};

}  // namespace

std::expected<Ed25519PublicKey, SignError> decode_public_key(std::span<const std::uint8_t> encoded) {
    const SignError bad{SignErrorKind::BadPublicKey, {}};
    if (encoded.size() != 32) return std::unexpected(bad);

    Ed25519PublicKey key;
    std::copy(encoded.begin(), encoded.end(), key.bytes.begin());
    // The sign bit is cleared in a copy, so key.bytes keeps the encoding as received. A last byte
    // of 0x80 gives x_sign true and a top byte of 0 for y.
    std::array<std::uint8_t, 32> y_le = key.bytes;
    const bool x_sign = (y_le[31] & 0x80) != 0;
    y_le[31] &= 0x7F;

    Field f;
    if (!f.ok()) return std::unexpected(bad);
    Bn y = bn_from_le(y_le);
    // Values from p to 2^255 - 1 would reduce to small y values that have their own encoding, for
    // example p + 1 to 1.
    if (BN_cmp(y.get(), f.p()) >= 0) return std::unexpected(bad);

    Bn one = bn();
    BN_one(one.get());
    Bn yy = f.mul(y.get(), y.get());
    // The curve -x^2 + y^2 = 1 + d x^2 y^2 solved for x gives x^2 = u / v, with u = y^2 - 1 and v
    // = d y^2 + 1.
    Bn u = f.sub(yy.get(), one.get());
    Bn v = f.add(f.mul(f.d(), yy.get()).get(), one.get());

    // x = u v^3 (u v^7)^((p-5)/8)
    Bn v3 = f.mul(f.mul(v.get(), v.get()).get(), v.get());
    Bn v7 = f.mul(f.mul(v3.get(), v3.get()).get(), v.get());
    // p leaves 5 when divided by 8, so the shift loses nothing and the exponent is exactly 2^252 -
    // 3.
    Bn e = bn();
    BN_copy(e.get(), f.p());
    BN_sub_word(e.get(), 5);
    BN_rshift(e.get(), e.get(), 3);
    Bn x = f.mul(f.mul(u.get(), v3.get()).get(), f.pow(f.mul(u.get(), v7.get()).get(), e.get()).get());

    Bn vxx = f.mul(v.get(), f.mul(x.get(), x.get()).get());
    // The candidate satisfies v x^2 = u, or v x^2 = -u and needs the correction below; with any
    // other result u / v has no square root and y is not on the curve.
    if (BN_cmp(vxx.get(), u.get()) != 0) {
        if (BN_cmp(vxx.get(), f.neg(u.get()).get()) != 0) return std::unexpected(bad);
        // x *= 2^((p-1)/4), a square root of -1
        Bn two = bn();
        BN_set_word(two.get(), 2);
        Bn e2 = bn();
        BN_copy(e2.get(), f.p());
        BN_sub_word(e2.get(), 1);
        BN_rshift(e2.get(), e2.get(), 2);
        x = f.mul(x.get(), f.pow(two.get(), e2.get()).get());
    }
    if (BN_is_zero(x.get()) && x_sign) return std::unexpected(bad);
    // p is odd, so x and p - x differ in parity and exactly one matches the sign bit: x = 4 with
    // the bit set becomes p - 4.
    if (BN_is_odd(x.get()) != static_cast<int>(x_sign)) x = f.neg(x.get());

    key.x = bn_to_le(x.get());
    key.y = bn_to_le(y.get());
    return key;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature64) {
    if (signature64.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; the message must then go in whole,
    // through the one-shot EVP_DigestVerify.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // OpenSSL's check is the plain one the launcher needs: it refuses s >= L
    // and compares the recomputed R as bytes, without cofactor or
    // small-order tests.
    return EVP_DigestVerify(ctx.get(), signature64.data(), signature64.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace orvalis::core
