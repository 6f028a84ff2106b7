#pragma once

// The frontend files compiled into the program (generated at build time).

#include <span>
#include <string_view>

namespace orvalis::shell {

struct EmbeddedAsset {
    std::string_view key;                     // "/index.html", "/assets/index-1a2b3c4d.js", …
    std::span<const unsigned char> brotli{};  // the content, Brotli-compressed
};

struct EmbeddedStore {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::string_view> script_hashes;  // "'sha256-…'" of every script, in key order
};

EmbeddedStore embedded_store();

}  // namespace orvalis::shell
