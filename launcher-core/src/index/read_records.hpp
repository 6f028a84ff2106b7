#pragma once

// Readers of the index's records, one JSON value each at the reader's place
// (internal to the index module; `read_client_index` is the public entry).

#include "index/model.hpp"
#include "index/read_common.hpp"

namespace orvalis::core::index_detail {

// Platform rules and natives.
Status read_rule(Reader& r, Rule& out);
Status read_rules(Reader& r, std::vector<Rule>& out);
Status read_natives(Reader& r, Natives& out);

// Version block, libraries and files.
Status read_file_ref(Reader& r, FileRef& out);
Status read_file_entry(Reader& r, FileEntry& out);
// The same, its plain texts views into `kept` where the reader's text is that.
Status read_file_entry(Reader& r, FileEntry& out, const KeptText& kept);
Status read_library(Reader& r, Library& out);
Status read_asset_index_ref(Reader& r, AssetIndexRef& out);
Status read_argument(Reader& r, Argument& out);
Status read_arguments(Reader& r, Arguments& out);
Status read_version_block(Reader& r, VersionBlock& out);

// Feature records.
Status read_feature_group(Reader& r, FeatureGroup& out);
Status read_feature_access(Reader& r, FeatureAccess& out);
Status read_trigger(Reader& r, Trigger& out);
Status read_feature_action(Reader& r, FeatureAction& out);
Status read_feature(Reader& r, Feature& out);

// The profile and the document.
Status read_index_profile(Reader& r, IndexProfile& out);
Status read_client_index_value(Reader& r, ClientIndex& out);

}  // namespace orvalis::core::index_detail
