/*
 * Reads an asset index, JSON whose `objects` map gives a hash and a size per name, into an array
 * sorted by name without duplicates. parse_asset_index collects the objects in the order read and
 * hands them to AssetObjects, which sorts them only when it must. Lookups by name are binary
 * searches and depend on that order.
 */
#include "index/asset_index.hpp"

#include "index/read_common.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvalis::core {

namespace {

using index_detail::read;
using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Status;

constexpr Field kFileFields[] = {{"objects", true}};
constexpr RecordSpec kFile{"AssetIndexFile", kFileFields};
// read_object tells the fields apart by position: 0 is the hash, and the other is the size.
constexpr Field kObjectFields[] = {{"hash", true}, {"size", true}};
constexpr RecordSpec kObject{"AssetObject", kObjectFields};

Status read_object(Reader& r, AssetObject& out) {
    return r.record(kObject, [&](std::size_t f) -> Status { return f == 0 ? read(r, out.hash) : read(r, out.size); });
}

bool name_before(const AssetObjects::value_type& a, const AssetObjects::value_type& b) { return a.first < b.first; }

}  // namespace

AssetObjects::AssetObjects(std::initializer_list<value_type> objects)
    : AssetObjects(std::vector<value_type>(objects)) {}

AssetObjects::AssetObjects(std::vector<value_type> objects) {
    // An index lists its objects in name order as a rule: then they are
    // taken as they stand.
    const auto not_after = [](const value_type& a, const value_type& b) { return !(a.first < b.first); };
    // Finding no such pair means the names strictly ascend, which rules out duplicates as well.
    if (std::adjacent_find(objects.begin(), objects.end(), not_after) == objects.end()) {
        objects_ = std::move(objects);
        return;
    }
    // Must be stable: equal names stay in the order given, so the loop below lets the last one
    // win. (b,1), (a,2), (b,3) becomes (a,2), (b,3).
    std::stable_sort(objects.begin(), objects.end(), name_before);
    objects_.reserve(objects.size());
    for (auto& object : objects) {
        if (!objects_.empty() && objects_.back().first == object.first)
            objects_.back().second = std::move(object.second);
        else objects_.push_back(std::move(object));
    }
}

const AssetObject& AssetObjects::at(std::string_view name) const {
    const auto at = std::lower_bound(objects_.begin(), objects_.end(), name,
                                     [](const value_type& a, std::string_view n) { return a.first < n; });
    if (at == objects_.end() || at->first != name) throw std::out_of_range("no asset object of that name");
    return at->second;
}

AssetObject& AssetObjects::operator[](std::string_view name) {
    auto at = std::lower_bound(objects_.begin(), objects_.end(), name,
                               [](const value_type& a, std::string_view n) { return a.first < n; });
    // Inserting at the search position keeps the array sorted. Later objects shift, so references
    // taken before may no longer hold.
    if (at == objects_.end() || at->first != name) at = objects_.insert(at, value_type(std::string(name), {}));
    return at->second;
}

json::Result<AssetIndexFile> parse_asset_index(std::string_view text) {
    Reader r(text);
    std::vector<AssetObjects::value_type> objects;
    auto st = r.record(kFile, [&](std::size_t) -> Status {
        return r.map([&](std::string name) -> Status {
            AssetObject object;
            if (auto s = read_object(r, object); !s) return s;
            objects.emplace_back(std::move(name), std::move(object));
            return {};
        });
    });
    if (!st) return std::unexpected(std::move(st.error()));
    // Text left over after the record is an error too.
    if (auto e = r.end(); !e) return std::unexpected(std::move(e.error()));
    return AssetIndexFile{AssetObjects(std::move(objects))};
}

std::string asset_index_error(const json::Error& error) { return "asset index: " + error.text(); }

}  // namespace orvalis::core
