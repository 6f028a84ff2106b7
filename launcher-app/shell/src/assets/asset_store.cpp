/*
 * Finds assets by a linear scan over the embedded table and decompresses the match on each
 * request; nothing is cached, so asking twice decompresses twice. The table is held through spans,
 * so found entries and listed keys point into memory the store does not own, while decompressed
 * content is returned as an independent string.
 */
#include "assets/asset_store.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>

namespace orvalis::shell {

AssetStore::AssetStore(EmbeddedStore store, std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes)
    : store_(store), inline_hashes_(std::move(inline_hashes)) {}

// Built on the first call and shared afterwards; it has no inline hashes, so its pages get just
// the global ones.
const AssetStore& AssetStore::embedded() {
    static const AssetStore store(embedded_store());
    return store;
}

// Entries with an empty key are skipped, so looking up "" gives null.
const EmbeddedAsset* AssetStore::find(std::string_view key) const {
    for (const auto& asset : store_.assets) {
        if (!asset.key.empty() && asset.key == key) return &asset;
    }
    return nullptr;
}

bool AssetStore::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetStore::get(std::string_view key) const {
    const EmbeddedAsset* asset = find(key);
    if (asset == nullptr) return std::nullopt;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = asset->brotli.data();
    std::size_t avail_in = asset->brotli.size();
    std::uint8_t buffer[64 * 1024];
    // All input is offered at once, so a request for more input means a truncated entry and ends
    // the loop as a failure. A 150000-byte file comes out as 65536, 65536 and 18928 bytes.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Output gathered before an error is dropped, never returned in part.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::vector<std::string> AssetStore::script_hashes(std::string_view key) const {
    std::vector<std::string> out(store_.script_hashes.begin(), store_.script_hashes.end());
    if (auto it = inline_hashes_.find(key); it != inline_hashes_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::vector<std::string_view> AssetStore::keys() const {
    std::vector<std::string_view> out;
    for (const auto& asset : store_.assets) {
        if (!asset.key.empty()) out.push_back(asset.key);
    }
    return out;
}

std::string brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    // The call takes the capacity in `size` and leaves the written length there.
    out.resize(size);
    return out;
}

}  // namespace orvalis::shell
