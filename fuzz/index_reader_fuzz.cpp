// Any bytes through the client index and asset index readers; an index that
// reads must write out and read back equal, with identical bytes.

#include "index/asset_index.hpp"
#include "index/reader.hpp"
#include "index/writer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvalis;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto index = core::read_client_index(text)) {
        const std::string manifest = core::manifest_json_bytes(*index);
        auto back = core::read_client_index(manifest);
        check(back && *back == *index);
        check(core::manifest_json_bytes(*back) == manifest);
        auto compact = core::read_client_index(core::client_index_compact(*index));
        check(compact && *compact == *index);
    } else {
        check(index.error().has_position());
    }
    if (auto assets = core::parse_asset_index(text); !assets) check(assets.error().has_position());
    return 0;
}
