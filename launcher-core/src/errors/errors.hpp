#pragma once

// The error types whose texts reach the player. Every text is written once,
// here, next to the variant that produces it.

#include "errors/os_error.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace orvalis::core {

// Failures of the HTTP client, the fetcher and the parallel downloader.
struct NetError {
    // How far a request came before it failed; callers act on it.
    enum class Stage {
        Request,  // no response head: connection, TLS, time-out, bad request
        Body,     // the head had arrived, reading the body failed
        Stopped,  // the response sink asked to stop
    };
    struct Network {
        std::string text;  // the client's own words (libcurl's, or ours for the limits)
        Stage stage = Stage::Request;
    };
    struct Io {
        OsError error;
    };
    struct HashMismatch {
        std::string url;
        std::string expected;
    };
    struct Cancelled {};
    // What the download needs is more than its disk has free.
    struct NoSpace {
        std::uint64_t needed;
        std::uint64_t free;
    };
    std::variant<Network, Io, HashMismatch, Cancelled, NoSpace> kind;

    static NetError network(std::string text, Stage stage = Stage::Request) {
        return {Network{std::move(text), stage}};
    }
    static NetError io(OsError e) { return {Io{std::move(e)}}; }
    static NetError hash_mismatch(std::string url, std::string expected) {
        return {HashMismatch{std::move(url), std::move(expected)}};
    }
    static NetError cancelled() { return {Cancelled{}}; }
    static NetError no_space(std::uint64_t needed, std::uint64_t free) { return {NoSpace{needed, free}}; }

    bool is_cancelled() const { return std::holds_alternative<Cancelled>(kind); }
    // The stage of a Network failure, or none for the other kinds.
    std::optional<Stage> stage() const;
    // A Network failure's own words (without the "сеть: " its text puts first),
    // or the text of any other kind.
    std::string cause() const;
    std::string text() const;
};

// Failures of the signed-document check and of decoding the built-in key.
enum class SignErrorKind { NotObject, BadNumber, NoSignature, BadSignatureEncoding, Invalid, BadPublicKey };
struct SignError {
    SignErrorKind kind;
    std::string token;  // the offending number token, for BadNumber
    std::string text() const;
    friend bool operator==(const SignError&, const SignError&) = default;
};

// Failures of the self-update.
struct UpdateError {
    struct Schema {
        std::string text;
    };
    struct Signature {};
    struct NoPlatform {
        std::string platform;
    };
    struct Archive {
        std::string text;
    };
    // Another install holds the update lock.
    struct Busy {};
    // The release is not newer than the running build (a replayed or older document).
    struct NotNewer {
        std::string version;
        std::string own;
    };
    using Kind = std::variant<Schema, Signature, NoPlatform, NetError, OsError, Archive, Busy, NotNewer>;
    Kind kind;

    // Download and file failures convert unchanged, as do the own variants.
    template <class K>
    requires std::is_constructible_v<Kind, K&&> UpdateError(K&& k)
        : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)
    std::string text() const;
};

// A module's own error whose text is a finished sentence (a reader's, a
// signature check's, a plan's), carried into CoreError as that sentence.
template <class E>
concept SentenceError = requires(const E& e) {
    { e.text() } -> std::convertible_to<std::string>;
};

// The launcher's core error: a finished sentence, a download failure or a file failure.
struct CoreError {
    struct Message {
        std::string text;
    };
    using Kind = std::variant<Message, NetError, OsError>;
    Kind kind;

    template <class K>
    requires std::is_constructible_v<Kind, K&&> CoreError(K&& k)
        : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)
    // Every other module error crosses as its sentence, made here once, so a
    // caller passes it on (`std::unexpected(r.error())`) and never flattens it.
    template <SentenceError E>
    requires(!std::is_constructible_v<Kind, const E&> && !std::is_same_v<E, CoreError>) CoreError(const E& e)
        : kind(Message{e.text()}) {}  // NOLINT(google-explicit-constructor)
    // A self-update's download or file failure keeps its kind; its own
    // failures cross as their sentence.
    CoreError(const UpdateError& e);  // NOLINT(google-explicit-constructor)
    static CoreError message(std::string text) { return CoreError(Message{std::move(text)}); }
    // The download failure this error holds, or null.
    const NetError* net() const { return std::get_if<NetError>(&kind); }
    std::string text() const;
};

std::string error_text(const CoreError& e);

// The failure of an operation that answers std::expected<T, CoreError>, with
// the finished sentence `text` as its Message.
inline std::unexpected<CoreError> failure(std::string text) {
    return std::unexpected(CoreError::message(std::move(text)));
}

}  // namespace orvalis::core
