/*
 * Builds Ed25519 signatures by hand with OpenSSL big numbers, so that R can be a point an ordinary
 * signer would not pick. crafted_signature() first proves the order-8 constant, then chooses the
 * bytes of R together with a matching nonce, hashes R, the public key and the message into k, and
 * computes s = nonce + k·a. Curve supplies the point and scalar arithmetic, and crafted_signer()
 * wraps the result as a callback.
 */
#include "testing/ed25519_craft.hpp"

#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"

#include <openssl/bn.h>

#include <memory>

namespace orvalis::testing {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn le(std::span<const std::uint8_t> bytes) {
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}
Bn dec(const char* text) {
    BIGNUM* b = nullptr;
    BN_dec2bn(&b, text);
    return Bn(b);
}

// The value must fit in 32 bytes; the callers pass numbers reduced modulo p or L, or the constant
// one. Padding keeps the high zero bytes.
std::array<std::uint8_t, 32> to_le(const BIGNUM* b) {
    std::array<std::uint8_t, 32> out{};
    BN_bn2lebinpad(b, out.data(), 32);
    return out;
}

// Affine Edwards arithmetic on -x^2 + y^2 = 1 + d x^2 y^2 modulo p; the
// addition law is complete, so it also doubles.
class Curve {
public:
    // Coordinates are reduced modulo p_ and scalars modulo l_; mixing the two moduli would give
    // wrong points or a wrong s.
    Curve()
        : ctx_(BN_CTX_new()),
          p_(dec("57896044618658097711785492504343953926634992332820282019728792003956564819949")),
          l_(dec("7237005577332262213973186563042994240857116359379907606001950938285454250989")),
          d_(dec("37095705934669439343138083508754565189542113879843219016388785533085940283555")) {}

    struct Point {
        Bn x, y;
    };

    Point decode(std::string_view hex) {
        auto bytes = core::hex_decode(hex).value();
        auto key = core::decode_public_key(bytes).value();
        return {le(key.x), le(key.y)};
    }
    Point decode(const std::array<std::uint8_t, 32>& bytes) {
        auto key = core::decode_public_key(bytes).value();
        return {le(key.x), le(key.y)};
    }

    // With t = d·x1·x2·y1·y2, the sum is x = (x1·y2 + y1·x2) / (1 + t) and y = (y1·y2 + x1·x2) /
    // (1 - t). Adding (0, 1) gives t = 0 and returns the other point unchanged.
    Point add(const Point& a, const Point& b) {
        Bn x1y2 = mul(a.x.get(), b.y.get()), y1x2 = mul(a.y.get(), b.x.get());
        Bn y1y2 = mul(a.y.get(), b.y.get()), x1x2 = mul(a.x.get(), b.x.get());
        Bn t = mul(d_.get(), mul(x1x2.get(), y1y2.get()).get());
        Bn one(BN_new());
        BN_one(one.get());
        Bn num_x(BN_new()), num_y(BN_new()), den_x(BN_new()), den_y(BN_new());
        BN_mod_add(num_x.get(), x1y2.get(), y1x2.get(), p_.get(), ctx_.get());
        BN_mod_add(num_y.get(), y1y2.get(), x1x2.get(), p_.get(), ctx_.get());
        BN_mod_add(den_x.get(), one.get(), t.get(), p_.get(), ctx_.get());
        BN_mod_sub(den_y.get(), one.get(), t.get(), p_.get(), ctx_.get());
        // Completeness keeps both denominators nonzero for points on the curve, so the inverses
        // exist.
        return {mul(num_x.get(), inv(den_x.get()).get()), mul(num_y.get(), inv(den_y.get()).get())};
    }

    std::array<std::uint8_t, 32> encode(const Point& pt) {
        auto out = to_le(pt.y.get());
        // y is below 2^255, which leaves the top bit of the last byte free for the parity of x.
        if (BN_is_odd(pt.x.get())) out[31] |= 0x80;
        return out;
    }

    bool is_identity(const Point& pt) { return BN_is_zero(pt.x.get()) && BN_is_one(pt.y.get()); }

    // (a + b·c) mod L from little-endian scalars.
    std::array<std::uint8_t, 32> scalar_mul_add(const BIGNUM* a, const BIGNUM* b, const BIGNUM* c) {
        Bn bc(BN_new()), out(BN_new());
        // Neither factor needs reducing beforehand: k arrives as the full 512-bit hash and is
        // brought below L here.
        BN_mod_mul(bc.get(), b, c, l_.get(), ctx_.get());
        BN_mod_add(out.get(), a, bc.get(), l_.get(), ctx_.get());
        return to_le(out.get());
    }

private:
    Bn mul(const BIGNUM* a, const BIGNUM* b) {
        Bn r(BN_new());
        BN_mod_mul(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }
    Bn inv(const BIGNUM* a) { return Bn(BN_mod_inverse(nullptr, a, p_.get(), ctx_.get())); }

    std::unique_ptr<BN_CTX, CtxFree> ctx_;
    Bn p_, l_, d_;
};

// RFC 8032: the secret scalar is the clamped lower half of SHA-512(seed).
Bn secret_scalar(const std::array<std::uint8_t, 32>& seed) {
    auto h = core::sha512(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
    // Clamping clears the three lowest bits and bit 255 and sets bit 254: a first byte of 0xff
    // becomes 0xf8, and a last byte of 0x00 becomes 0x40.
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    return le(std::span(h.data(), 32));
}

}  // namespace

std::expected<std::array<std::uint8_t, 64>, std::string> crafted_signature(const SigningKey& key,
                                                                           std::string_view message, CraftedR r) {
    Curve curve;
    const auto eight = curve.decode(kOrderEightPointHex);
    {
        // The constant must really have order 8.
        auto two = curve.add(eight, eight);
        auto four = curve.add(two, two);
        // 4P differs from the neutral point and 8P equals it, so the order divides 8 but not 4.
        if (curve.is_identity(four) || !curve.is_identity(curve.add(four, four)))
            return std::unexpected(std::string("the order-8 point is not of order 8"));
    }
    std::array<std::uint8_t, 32> r_bytes{};
    // Stays zero for the three cases without a [r]B part, which makes s simply k·a.
    Bn nonce(BN_new());
    BN_zero(nonce.get());
    switch (r) {
        case CraftedR::Identity: r_bytes = to_le(BN_value_one()); break;
        case CraftedR::IdentityNonCanonical: {
            // y = p + 1 = 2^255 - 18, sign bit clear.
            r_bytes.fill(0xff);
            r_bytes[0] = 0xee;
            r_bytes[31] = 0x7f;
            break;
        }
        case CraftedR::OrderEight: r_bytes = curve.encode(eight); break;
        case CraftedR::MixedOrder:
        case CraftedR::ChosenNonce: {
            // [r]B is the public key of another seed; its scalar is that seed's secret.
            std::array<std::uint8_t, 32> other{};
            // A fixed seed gives the same R on every run, so failures can be repeated.
            other.fill(0x5a);
            auto helper = SigningKey::from_seed(other);
            if (!helper) return std::unexpected(helper.error());
            nonce = secret_scalar(other);
            // MixedOrder adds the order-8 point to R but leaves the nonce alone, so s does not
            // account for that point.
            r_bytes = r == CraftedR::ChosenNonce ? helper->public_key()
                                                 : curve.encode(curve.add(curve.decode(helper->public_key()), eight));
            break;
        }
    }
    const auto a_bytes = key.public_key();
    // The hash takes R exactly as encoded. For IdentityNonCanonical that means the unreduced
    // bytes, so k differs from the one for Identity.
    std::string hashed(reinterpret_cast<const char*>(r_bytes.data()), 32);
    hashed.append(reinterpret_cast<const char*>(a_bytes.data()), 32);
    hashed.append(message);
    const auto k = core::sha512(hashed);
    const Bn k_bn = le(k);
    const Bn a = secret_scalar(key.seed());
    const auto s = curve.scalar_mul_add(nonce.get(), k_bn.get(), a.get());
    std::array<std::uint8_t, 64> out{};
    std::copy(r_bytes.begin(), r_bytes.end(), out.begin());
    std::copy(s.begin(), s.end(), out.begin() + 32);
    return out;
}

Signer crafted_signer(const SigningKey& key, CraftedR r) {
    // Captures copies, so the signer may outlive the arguments.
    return [key, r](std::string_view message) { return crafted_signature(key, message, r); };
}

}  // namespace orvalis::testing
