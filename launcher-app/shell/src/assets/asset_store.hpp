#pragma once

// The frontend files the windows load, kept Brotli-compressed; a lookup answers
// the decompressed bytes. Beside the files the store keeps the script hashes of
// the content policy.

#include "assets/embedded.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::shell {

class AssetStore {
public:
    // Keys begin with "/"; `script_hashes` are policy sources "'sha256-…'".
    AssetStore(EmbeddedStore store, std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes = {});

    // The store compiled into this program.
    static const AssetStore& embedded();

    [[nodiscard]] bool contains(std::string_view key) const;
    // The decompressed content, or none for an unknown key (or a damaged entry).
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
    // The global script hashes followed by the inline-script hashes of that page.
    [[nodiscard]] std::vector<std::string> script_hashes(std::string_view key) const;
    [[nodiscard]] std::vector<std::string_view> keys() const;

private:
    const EmbeddedAsset* find(std::string_view key) const;

    EmbeddedStore store_;
    std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes_;
};

// Brotli at the highest quality; the generator and tests use it.
std::string brotli_compress(std::string_view bytes);

}  // namespace orvalis::shell
