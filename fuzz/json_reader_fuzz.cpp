// Any bytes through the generic reader and the signed-document check; what
// reads must survive the writers unchanged.

#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "signed/signed.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

const orvalis::core::Ed25519PublicKey& key() {
    // Decoded once, on the first call, and reused for every later input; the literal's 64 hex
    // digits give the 32 bytes of an Ed25519 key.
    static const orvalis::core::Ed25519PublicKey k =
        orvalis::core::decode_public_key(
            orvalis::core::hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a").value())
            .value();
    return k;
}

void check(bool ok) {
    // Aborting makes the fuzzer record the input as a crash, and unlike assert it still works
    // under NDEBUG.
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvalis;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = json::parse(text);
    if (!value) {
        // Rejecting the input is fine, but the error must say where.
        check(value.error().has_position());
        return 0;
    }
    const std::string compact = json::write_compact(*value);
    auto again = json::parse(compact);
    check(again && *again == *value);
    // Equal values could still print differently, so the bytes are compared too.
    check(json::write_compact(*again) == compact);
    auto pretty = json::parse(json::write_pretty(*value));
    check(pretty && *pretty == *value);

    // A refusal to write the canonical form is accepted; text that does come out need only parse,
    // with no comparison to the value.
    auto canonical = json::write_canonical(*value, "signature");
    if (canonical) {
        auto reparsed = json::parse(*canonical);
        check(bool(reparsed));
    }
    (void)core::verify_signed_json(*value, key());
    return 0;
}
