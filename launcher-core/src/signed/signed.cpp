/*
 * Verifies a JSON document against the signature it carries. verify_signed_json decodes the
 * signature member, has canonical_json rebuild the message without that member, and checks the two
 * against the key.
 */
#include "signed/signed.hpp"

#include "crypto/base64.hpp"
#include "json/writer.hpp"

namespace orvalis::core {

namespace {

// For the kinds that carry no detail; BadNumber is built separately because it holds the offending
// token.
SignError sign_error(SignErrorKind kind) { return SignError{kind, {}}; }

}  // namespace

std::expected<std::string, SignError> canonical_json(const json::Value& document) {
    auto message = json::write_canonical(document, kSignatureMember);
    if (!message) return std::unexpected(SignError{SignErrorKind::BadNumber, std::move(message.error().token)});
    return std::move(*message);
}

std::expected<void, SignError> verify_signed_json(const json::Value& document, const Ed25519PublicKey& key) {
    // The object test comes first, so as_object is reached only for an object.
    const json::Value* signature = document.is_object() ? document.as_object().find(kSignatureMember) : nullptr;
    if (signature == nullptr || !signature->is_string()) return std::unexpected(sign_error(SignErrorKind::NoSignature));

    auto signature_bytes = base64_decode_strict(signature->as_string());
    if (!signature_bytes || signature_bytes->size() != 64) {
        return std::unexpected(sign_error(SignErrorKind::BadSignatureEncoding));
    }

    // Canonical text is built only once the signature has the right form.
    auto message = canonical_json(document);
    if (!message) return std::unexpected(std::move(message.error()));

    if (!ed25519_verify(key, *message, *signature_bytes)) return std::unexpected(sign_error(SignErrorKind::Invalid));
    return {};
}

}  // namespace orvalis::core
