#!/usr/bin/env bash
# scripts/install-deps against stand-in `node` and `npm` programs on PATH: a
# Node that is missing or older than 20.19 stops it with what to install; a
# new enough one goes on to the packages (a stand-in dpkg-query says each is
# installed, so nothing is installed here).
#
#   scripts/tests/install_deps_node_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-deps-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
ok() { echo "ok - $1"; }
not_ok() { echo "not ok - $1"; printf '  %s\n' "${@:2}"; failures=$((failures + 1)); }

# A PATH of its own: the tools install-deps uses, and the stand-ins.
tools=$work/tools
mkdir "$tools"
for t in bash grep sed cat id env; do ln -s "$(command -v "$t")" "$tools/$t"; done
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$tools/dpkg-query"
chmod +x "$tools/dpkg-query"

# One case: node's version ("" for none), npm there or not, the exit status
# wanted and a text the output must hold.
case_() {
  local name=$1 version=$2 npm=$3 want_rc=$4 want_text=$5
  local bin
  bin=$(mktemp -d "$work/bin-XXXXXX")
  if [[ -n $version ]]; then
    printf '#!/bin/sh\n[ "$1" = --version ] && echo %s\n' "$version" >"$bin/node"
    chmod +x "$bin/node"
  fi
  if [[ $npm == yes ]]; then
    printf '#!/bin/sh\necho 10.0.0\n' >"$bin/npm"
    chmod +x "$bin/npm"
  fi
  local out rc=0
  out=$(env -i PATH="$bin:$tools" HOME="$work" bash "$repo/scripts/install-deps" 2>&1) || rc=$?
  if [[ $rc -ne $want_rc ]]; then
    not_ok "$name" "exit $rc, wanted $want_rc" "$out"
  elif [[ $out != *"$want_text"* ]]; then
    not_ok "$name" "output lacks: $want_text" "$out"
  elif ((want_rc != 0)) && [[ $out != *"deb.nodesource.com/node_20.x"* || $out != *"20.19 or newer"* ]]; then
    not_ok "$name" "output does not say what to install" "$out"
  elif ((want_rc == 0)) && [[ -n $out ]]; then
    not_ok "$name" "a passing check prints nothing" "$out"
  else
    ok "$name"
  fi
}

case_ "Debian 12's Node 18 is refused with what to install" v18.20.4 yes 1 "node v18.20.4 is too old"
case_ "Node 20.18 is refused" v20.18.3 yes 1 "node v20.18.3 is too old"
case_ "no node on PATH is refused" "" no 1 "no node on PATH"
case_ "Node without npm is refused" v20.19.0 no 1 "npm is not"
case_ "a version it cannot read is refused" garbage yes 1 'answered "garbage"'
case_ "Node 20.19 goes on to the packages" v20.19.0 yes 0 ""
case_ "Node 22 goes on to the packages" v22.1.0 yes 0 ""

echo "install-deps node check: $((7 - failures)) passed, $failures failed"
((failures == 0))
