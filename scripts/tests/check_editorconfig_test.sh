#!/usr/bin/env bash
# scripts/check-editorconfig as a real process: this tree passes; a tab in an
# indentation, blanks at a line's end, a missing final line feed and a
# carriage return each fail with the file and line named; Markdown keeps its
# trailing blanks and a Makefile its tabs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-editorconfig-XXXXXX")
trap 'rm -rf "$work"' EXIT
check=$repo/scripts/check-editorconfig

# shellcheck source=expect.sh
source "$repo/scripts/tests/expect.sh"
expect() {  # name, expected status, the expected line (or ""), files...
  local name=$1 want=$2 line=$3
  shift 3
  expect_run "$name" "$want" "$line" "$check" "$@"
}

printf 'a\n\tb\n' >"$work/tab.cpp"
printf 'a  \nb\n' >"$work/blank.ts"
printf 'a\nb' >"$work/noline.sh"
printf 'a\r\nb\r\n' >"$work/crlf.txt"
printf 'hard break  \n' >"$work/keep.md"
mkdir "$work/make" && printf 'all:\n\ttrue\n' >"$work/make/Makefile"
printf 'ok\n' >"$work/good.txt"

expect "the tree passes" 0 ""
expect "a tab in the indentation fails" 1 "$work/tab.cpp:2: tab in the indentation" "$work/tab.cpp"
expect "blanks at a line's end fail" 1 "$work/blank.ts:1: blanks at the end of the line" "$work/blank.ts"
expect "no final line feed fails" 1 "$work/noline.sh: no line feed at the end" "$work/noline.sh"
expect "carriage returns fail" 1 "$work/crlf.txt: carriage returns" "$work/crlf.txt"
expect "Markdown keeps trailing blanks, a Makefile its tabs" 0 "" "$work/keep.md" "$work/make/Makefile" "$work/good.txt"

((failures == 0))
