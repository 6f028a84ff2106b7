#include "index/asset_index.hpp"

#include "index/read_common.hpp"

namespace orvalis::core {

namespace {

using index_detail::read;
using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Status;

constexpr Field kFileFields[] = {{"objects", true}};
constexpr RecordSpec kFile{"AssetIndexFile", kFileFields};
constexpr Field kObjectFields[] = {{"hash", true}, {"size", true}};
constexpr RecordSpec kObject{"AssetObject", kObjectFields};

Status read_object(Reader& r, AssetObject& out) {
    return r.record(kObject, [&](std::size_t f) -> Status { return f == 0 ? read(r, out.hash) : read(r, out.size); });
}

}  // namespace

json::Result<AssetIndexFile> parse_asset_index(std::string_view text) {
    Reader r(text);
    AssetIndexFile file;
    auto st = r.record(kFile, [&](std::size_t) -> Status {
        return r.map([&](std::string name) -> Status {
            AssetObject object;
            if (auto s = read_object(r, object); !s) return s;
            file.objects.insert_or_assign(std::move(name), std::move(object));
            return {};
        });
    });
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto e = r.end(); !e) return std::unexpected(std::move(e.error()));
    return file;
}

std::string asset_index_error(const json::Error& error) { return "asset index: " + error.text(); }

}  // namespace orvalis::core
