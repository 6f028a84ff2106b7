#pragma once

// Signed documents: a JSON object whose top-level "signature" member holds the
// base64 Ed25519 signature of the canonical form of the rest of the object.
//
// The check works on the parsed value, so spacing and member order of the
// received bytes do not matter. Callers parse the bytes, verify, and only then
// read the same bytes into their typed model.

#include "crypto/ed25519.hpp"
#include "errors/errors.hpp"
#include "json/value.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::core {

inline constexpr std::string_view kSignatureMember = "signature";

// The signed message: the canonical form of `document` without its top-level
// "signature" member. BadNumber names the first number token (depth-first, in
// canonical order) that is not a plain integer.
std::expected<std::string, SignError> canonical_json(const json::Value& document);

// Checks in this order, the first failure deciding: a string "signature"
// member (NoSignature, also for a document that is not an object), its strict
// base64 form of 64 bytes (BadSignatureEncoding), the number tokens
// (BadNumber), the signature itself (Invalid).
std::expected<void, SignError> verify_signed_json(const json::Value& document, const Ed25519PublicKey& key);

}  // namespace orvalis::core
