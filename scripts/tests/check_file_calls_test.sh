#!/usr/bin/env bash
# scripts/check-file-calls as a real process on a copy of the source trees:
# the tree passes; a full-path file call added outside the layer fails with
# the place named, and so does a full-path twin of a rooted call exported by
# the layer's own headers; the allow-list lets a named place through.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-file-calls-XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=expect.sh
source "$repo/scripts/tests/expect.sh"
fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts" "$work/tree/launcher-core" "$work/tree/launcher-app/shell"
  cp "$repo/scripts/check-file-calls" "$repo/scripts/file-calls-allowed.txt" "$work/tree/scripts/"
  cp -r "$repo/launcher-core/src" "$work/tree/launcher-core/"
  cp -r "$repo/launcher-app/src" "$work/tree/launcher-app/"
  cp -r "$repo/launcher-app/shell/src" "$work/tree/launcher-app/shell/"
}
expect() {  # name, expected status, the expected line (or "")
  expect_run "$1" "$2" "$3" "$work/tree/scripts/check-file-calls"
}

fresh_copy
expect "the tree passes" 0 ""

fresh_copy
file=launcher-app/src/pipeline/agent_pin.cpp
printf 'void planted() { std::ofstream out("/tmp/x"); }\n' >>"$work/tree/$file"
n=$(wc -l <"$work/tree/$file")
expect "a full-path call outside the layer fails" 1 "full-path file call: $file:$n: std::ofstream"

fresh_copy
file=launcher-core/src/fsutil/root.hpp
printf 'std::expected<void, OsError> remove_entry(const std::filesystem::path& path);\n' >>"$work/tree/$file"
n=$(wc -l <"$work/tree/$file")
expect "a full-path twin exported by the layer fails" 1 "full-path twin: $file:$n: remove_entry"

fresh_copy
printf 'launcher-core/src/fsutil/root.hpp remove_entry # a planted reason\n' >>"$work/tree/scripts/file-calls-allowed.txt"
printf 'std::expected<void, OsError> remove_entry(const std::filesystem::path& path);\n' \
  >>"$work/tree/launcher-core/src/fsutil/root.hpp"
expect "the allow-list lets a named twin through" 0 ""

((failures == 0))
