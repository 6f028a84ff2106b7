#pragma once

// Where the files an index lists below the data directory may lie: each in
// a place of its own, and none in a place the launcher keeps for itself.

#include "index/model.hpp"
#include "verify/plan.hpp"

#include <expected>
#include <string_view>

namespace orvalis::core {

// Two listed files (libraries, the client jar, the guard, the asset index)
// name one place with different digests; the placeholder is the path.
inline constexpr std::string_view kListedTwice = "индекс называет {} дважды, с разным содержимым";

// Refuses, before anything is downloaded, an index whose data-level files
// (every library, the client jar, the guard, the asset index) would share a
// place or take one the launcher keeps: two of them at one canonical path
// with different digests, one at a folder of another, or one below
// `instances/`, `cache/`, `config/`, `runtimes/` or `assets/objects/` (the
// game folders, the launcher's own files, the runtimes and the asset store),
// which fails as an unsafe path. Paths that fail the path check are left to
// the planners.
std::expected<void, PlanError> check_listed_places(const ClientIndex& index);

// Whether `path` is the place of a data-level file the index lists, or a
// folder of one, or lies below one: a place no other step may write.
bool is_listed_place(const ClientIndex& index, const RelPath& path);

}  // namespace orvalis::core
