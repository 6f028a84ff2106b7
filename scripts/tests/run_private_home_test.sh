#!/usr/bin/env bash
# scripts/run on a built tree (ORVALIS_RUN_BUILT=1) without a display, under
# an empty HOME and temporary folder of its own with no XDG variables (so
# every XDG folder defaults into that HOME): it ends with status 0 and leaves
# nothing in either; its output has a heading per step and no compiler
# warning, each sync lists only its own events, the windows end signed in,
# and the two screenshots are written.
#
#   scripts/tests/run_private_home_test.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-run-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/tmp"

failures=0
check() {  # name, then the command that must succeed
  local name=$1
  shift
  if "$@"; then echo "ok - $name"; else echo "not ok - $name"; failures=$((failures + 1)); fi
}

start=$(date +%s)
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS \
  -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR \
  HOME="$work/home" TMPDIR="$work/tmp" ORVALIS_RUN_BUILT=1 ORVALIS_BUILD_DIR="$build" \
  "$repo/scripts/run" >"$work/out.txt" 2>&1 || rc=$?
out=$work/out.txt

nothing_in() { [[ -z $(find "$1" -mindepth 1 -print -quit) ]] || { find "$1" -mindepth 1 | head -n 20 | sed 's/^/  left: /'; return 1; }; }
headings() {
  local h
  for h in "== community server with demo data at http://127.0.0.1:" "== command layer against " \
    "== sync of the demo client" "== sign-in with the demo account" "== refused calls" \
    "== no display: the windows under Xvfb"; do
    grep -qF -- "$h" "$out" || { echo "  no heading: $h"; return 1; }
  done
}
no_warnings() { ! grep -E 'warning:|\[-W' "$out"; }
# The refused sync of "a b" sends its error state and nothing else: no
# progress events of the earlier syncs.
own_events() {
  awk '/sync_and_verify \{"clientId":"a b"\}/ { on = 1 } on && /^\$ orvalis-cmd/ && !/"a b"/ { on = 0 } on' "$out" >"$work/refused.txt"
  [[ -s $work/refused.txt ]] && ! grep -q 'progress events' "$work/refused.txt" &&
    [[ $(grep -c '"launcher://state"' "$work/refused.txt") -eq 1 ]]
}
signed_in() { grep -q '^ok - the main window signed in' "$out" && ! grep -q '^not ok - ' "$out"; }
screenshot() {
  [[ -f $build/$1 && $(stat -c %Y "$build/$1") -ge $start && $(head -c 8 "$build/$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]
}

check "scripts/run ends with status 0 (it was $rc)" test "$rc" -eq 0
check "nothing is left in its HOME" nothing_in "$work/home"
check "nothing is left in its temporary folder" nothing_in "$work/tmp"
check "a heading per step" headings
check "no compiler warnings in its output" no_warnings
check "each sync lists only the events it sent" own_events
check "the windows end signed in" signed_in
check "the catalogue's screenshot orvalis-main.png" screenshot orvalis-main.png
check "the launch screen's screenshot orvalis-launch.png" screenshot orvalis-launch.png
if ((failures)); then
  echo "--- scripts/run's output:"
  cat "$out"
fi
echo "scripts/run under a private home: $((9 - failures)) passed, $failures failed"
((failures == 0))
