#!/usr/bin/env bash
# The demo's launcher release, one version above the built launcher: an update
# archive made from the launcher's own executable (stripped of its debug
# sections, still the same program), its digests, and the release document
# that names it, so that a launcher of this build started against the demo
# server is offered an update it can really install.
#
#   build-demo-release.sh DEMO_DIR VERSION EXE STAMP [OBJCOPY]
#
# DEMO_DIR is the built demo root (build-demo.sh); VERSION the launcher's own
# version; EXE the launcher's executable. The files go to DEMO_DIR/dl/launcher:
# latest.json (VERSION with its last number raised), the archive
# orvalis-{that version}-linux-x64.zip holding the executable under its own
# name; current.json, the release document of VERSION itself that
# build-demo.sh writes, stays for the scenario knob that serves it in place of
# latest.json. STAMP is touched at the end. OBJCOPY strips the debug sections
# (without it the executable goes in as built).
set -euo pipefail
demo=$1
version=$2
exe=$3
stamp=$4
objcopy=${5:-}
export LC_ALL=C

[[ $version =~ ^(.*[^0-9])?([0-9]+)$ ]] || { echo "build-demo-release: no last number in $version" >&2; exit 1; }
next=${BASH_REMATCH[1]}$((BASH_REMATCH[2] + 1))
dl=$demo/dl
name=$(basename "$exe")
archive=launcher/orvalis-$next-linux-x64.zip

work=$(mktemp -d "$dl/launcher/.release.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ -n $objcopy ]]; then "$objcopy" --strip-debug "$exe" "$work/$name"; else cp "$exe" "$work/$name"; fi
chmod 0755 "$work/$name"
(cd "$work" && zip -q -X -9 "$work/archive.zip" "$name")

sha256() { sha256sum "$1" | cut -d' ' -f1; }
rm -f "$dl"/launcher/orvalis-*-linux-x64.zip
mv "$work/archive.zip" "$dl/$archive"
# The server signs it with the key it is started with, as it does the client indexes.
cat >"$work/latest.json" <<JSON
{"version": "$next", "minVersion": "$version",
 "notes": "Демо-выпуск $next: тот же лаунчер, собранный этой сборкой;Обновление ставится в папку запущенного лаунчера",
 "platforms": {
   "linux-x64": {"url": "$archive", "sha256": "$(sha256 "$dl/$archive")", "size": $(stat -c %s "$dl/$archive"),
                 "binarySha256": "$(sha256 "$work/$name")"}
 }}
JSON
mv "$work/latest.json" "$dl/launcher/latest.json"
touch "$stamp"
