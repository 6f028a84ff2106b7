#!/usr/bin/env bash
# scripts/run on a built tree (ORVALIS_RUN_BUILT=1) without a display, under
# an empty HOME and temporary folder of its own with no XDG variables (so
# every XDG folder defaults into that HOME): it ends with status 0 and leaves
# nothing in either; its output has a heading per step and no compiler
# warning, each sync lists only its own events, the windows end signed in,
# the two screenshots are written (the catalogue's after its banners), the
# main window offers the demo's newer launcher release and installs it while
# build/bin is left as it was (the windows run a copy of the launcher), the
# windows' own notes stay in their log, and the README's first native test
# then passes as written: the newcomer's road.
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

# build/bin's files as they were before: names, sizes, times and the
# launcher's digest. (The folder's own time is left out: orvalis-cmd, run from
# there, takes and drops its update lock file at each start.)
bin_state() { (cd "$build/bin" && find . -mindepth 1 -printf '%p %s %T@\n' | sort && sha256sum orvalis); }
bin_state >"$work/bin-before.txt"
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

# The windows' own notes (the X server's listener, the web inspector) stay in their log.
no_noise() { ! grep -E '_XSERVTrans|RemoteInspector' "$out"; }
# The catalogue's picture waited for every banner of the showcase.
banners_drawn() { grep -qE '^banners: ([0-9]+) of \1$' "$out"; }
# The demo server's release is one version above the built launcher: the
# main window's banner offers it, and applying it (which replaces the running
# executable) succeeds.
next_version() { local v=$1; echo "${v%.*}.$((${v##*.} + 1))"; }
update_offered() {
  local version
  version=$(tr -d '\n' <"$build/demo-version.txt")
  grep -qxF "update offered: Доступно обновление лаунчера $(next_version "$version")" "$out" &&
    grep -qxF "update applied: обновление $(next_version "$version") применено, перезапустите лаунчер" "$out"
}
bin_untouched() { bin_state | diff "$work/bin-before.txt" -; }
# The README's first native test, as a newcomer types it after scripts/run:
# the commands of the indented block under "One native test", run from the
# clone with the build folder put in for "build", under the same kind of home.
readme_first_test() {
  awk '/^- One native test/ { on = 1; next } on && /^- / { exit } on && /^      [a-z]/ { sub(/^      /, ""); print }' \
    "$repo/README.md" >"$work/first-test.txt"
  [[ -s $work/first-test.txt ]] || { echo "  no commands under \"One native test\" in README.md"; return 1; }
  mkdir -p "$work/home2"
  local line rc=0
  while IFS= read -r line; do
    line=${line//-C build /-C $build }
    line=${line//--test-dir build /--test-dir $build }
    [[ $line == build/* ]] && line=$build/${line#build/}
    echo "  \$ $line"
    (cd "$repo" && env HOME="$work/home2" TMPDIR="$work/tmp" bash -c "$line") >"$work/first-test.out" 2>&1 || rc=$?
    if ((rc != 0)) || grep -q 'No tests were found' "$work/first-test.out"; then
      sed 's/^/    /' "$work/first-test.out" | tail -n 20
      return 1
    fi
  done <"$work/first-test.txt"
  rm -rf "$work/home2"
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
check "no X server or web inspector notes in its output" no_noise
check "orvalis-main.png waited for the banners" banners_drawn
check "the main window offers the demo's newer launcher release, which installs" update_offered
check "build/bin is left as it was" bin_untouched
first_test_start=$(date +%s)
check "the README's first native test passes after it" readme_first_test
echo "(the README's first native test took $(($(date +%s) - first_test_start)) s)"
if ((failures)); then
  echo "--- scripts/run's output:"
  cat "$out"
fi
echo "scripts/run under a private home: $((14 - failures)) passed, $failures failed"
((failures == 0))
