#!/usr/bin/env bash
# Builds the demo scenario root that scripts/run serves: the committed demo
# data (demo/) plus the demo client's files, built here and never committed:
# the game, library and agent jars (javac), the Java runtime (a tar.gz whose
# bin/java starts this machine's JDK), its manifest and the runtimes index,
# the asset index with its objects, the instance files, the client index and
# the configuration naming the agent, every digest computed from the bytes.
#
#   build-demo.sh SOURCE_DIR OUT_DIR VERSION
#
# SOURCE_DIR is tools/community-server; OUT_DIR is replaced as a whole;
# VERSION is the launcher's own version, the one the release document names.
set -euo pipefail
src=$1
out=$2
version=$3
export LC_ALL=C

javac=$(readlink -f "$(command -v javac)")
java_home=$(dirname "$(dirname "$javac")")
[[ -x $java_home/bin/java && -x $java_home/bin/jar ]] || { echo "build-demo: no JDK next to $javac" >&2; exit 1; }

next=$out.new.$$
work=$out.work.$$
rm -rf "$next" "$work"
trap 'rm -rf "$work" "$next"' EXIT
mkdir -p "$next" "$work"
cp -r "$src/demo/." "$next/"
dl=$next/dl

sha256() { sha256sum "$1" | cut -d' ' -f1; }
sha1() { sha1sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }
# {"path": P, "sha256": S, "size": N} of a file below dl/.
ref() { printf '{"path": "%s", "sha256": "%s", "size": %s}' "$1" "$(sha256 "$dl/$1")" "$(size "$dl/$1")"; }
# A file below dl/ with the given content.
put() { mkdir -p "$(dirname "$dl/$1")"; printf '%s' "$2" >"$dl/$1"; }

# --- jars ------------------------------------------------------------------
mkdir -p "$work/classes/lib" "$work/classes/game"
"$java_home/bin/javac" -nowarn -encoding UTF-8 --release 17 -d "$work/classes/lib" "$src/demo-src/lib/demo/lib/Greeting.java"
"$java_home/bin/javac" -nowarn -encoding UTF-8 --release 17 -cp "$work/classes/lib" -d "$work/classes/game" "$src/demo-src/game/demo/Main.java"
# The guard and the auth agent are one source under two class names: with one
# class in both jars the second premain would run the first jar's copy.
mkdir -p "$work/agent-src"
for name in GuardAgent AuthAgent; do
  sed "s/\bAgent\b/$name/g" "$src/demo-src/agent/demo/agent/Agent.java" >"$work/agent-src/$name.java"
  "$java_home/bin/javac" -nowarn -encoding UTF-8 --release 17 -d "$work/classes/agent-$name" "$work/agent-src/$name.java"
done
lib=libraries/org/orvalis/demo-lib/1.0/demo-lib-1.0.jar
winlib=libraries/org/orvalis/demo-win/1.0/demo-win-1.0.jar
jar=versions/demo-1.0/demo-1.0.jar
guard=agents/guard.jar
agent=agents/authlib-injector.jar
mkdir -p "$(dirname "$dl/$lib")" "$(dirname "$dl/$winlib")" "$(dirname "$dl/$jar")" "$dl/agents"
"$java_home/bin/jar" --create --file "$dl/$lib" -C "$work/classes/lib" .
"$java_home/bin/jar" --create --file "$dl/$winlib" -C "$work/classes/lib" .
"$java_home/bin/jar" --create --file "$dl/$jar" --main-class demo.Main -C "$work/classes/game" .
printf 'Premain-Class: demo.agent.GuardAgent\nImplementation-Title: guard\n' >"$work/guard.mf"
printf 'Premain-Class: demo.agent.AuthAgent\nImplementation-Title: authlib-injector\n' >"$work/agent.mf"
"$java_home/bin/jar" --create --file "$dl/$guard" --manifest "$work/guard.mf" -C "$work/classes/agent-GuardAgent" .
"$java_home/bin/jar" --create --file "$dl/$agent" --manifest "$work/agent.mf" -C "$work/classes/agent-AuthAgent" .

# --- the Java runtime --------------------------------------------------------
rt=java-17
mkdir -p "$work/jre/bin"
printf '#!/bin/sh\n# The demo runtime: the machine'"'"'s own JDK.\nexec "%s/bin/java" "$@"\n' "$java_home" >"$work/jre/bin/java"
chmod 0755 "$work/jre/bin/java"
printf 'JAVA_VERSION="17"\nIMPLEMENTOR="demo runtime of %s"\n' "$java_home" >"$work/jre/release"
mkdir -p "$dl/runtimes/$rt"
tar --owner=0 --group=0 --numeric-owner --sort=name -C "$work/jre" -czf "$dl/runtimes/$rt/linux-x64.tar.gz" bin release
cat >"$dl/runtimes/$rt/manifest.json" <<JSON
{"files": [
  {"path": "bin/java", "sha256": "$(sha256 "$work/jre/bin/java")", "size": $(size "$work/jre/bin/java"), "executable": true},
  {"path": "release", "sha256": "$(sha256 "$work/jre/release")", "size": $(size "$work/jre/release")}
]}
JSON
cat >"$dl/runtimes/index.json" <<JSON
{
  "formatVersion": 1,
  "runtimes": {
    "$rt": {"major": 17, "platforms": {
      "linux-x64": {"archive": "runtimes/$rt/linux-x64.tar.gz", "sha256": "$(sha256 "$dl/runtimes/$rt/linux-x64.tar.gz")",
                    "size": $(size "$dl/runtimes/$rt/linux-x64.tar.gz"), "manifest": "runtimes/$rt/manifest.json",
                    "manifestSha256": "$(sha256 "$dl/runtimes/$rt/manifest.json")"}
    }}
  }
}
JSON

# --- assets --------------------------------------------------------------------
objects=
add_asset() {  # name content
  printf '%s' "$2" >"$work/asset"
  local h
  h=$(sha1 "$work/asset")
  mkdir -p "$dl/assets/objects/${h:0:2}"
  cp "$work/asset" "$dl/assets/objects/${h:0:2}/$h"
  objects+="${objects:+, }\"$1\": {\"hash\": \"$h\", \"size\": $(size "$work/asset")}"
}
add_asset "minecraft/lang/ru_ru.json" '{"menu.play": "Играть"}'
add_asset "minecraft/sounds/ui/click.ogg" 'OggS demo click'
add_asset "minecraft/textures/gui/title.png" 'PNG demo title'
add_asset "minecraft/textures/gui/title_copy.png" 'PNG demo title'
assets=assets/indexes/demo-1.json
mkdir -p "$dl/assets/indexes"
printf '{"objects": {%s}}' "$objects" >"$dl/$assets"

# --- the installable clients ----------------------------------------------------
# "demo", and "harbor", the last card of the showcase (api/v1/profiles.json):
# the same game under another id, each with its instance files and its index.
write_client() {
local id=$1 name=$2 description=$3
# --- instance files --------------------------------------------------------------
local main=clients/$id/main
put "$main/options.txt" $'lang:ru_ru\nfov:70\n'
put "$main/config/demo.cfg" $'# demo client settings\nshowFps=true\n'
put "$main/servers.dat" 'demo server list'
local files= f
for f in options.txt config/demo.cfg servers.dat; do
  files+="${files:+,
    }{\"path\": \"$f\", \"sha256\": \"$(sha256 "$dl/$main/$f")\", \"size\": $(size "$dl/$main/$f")}"
done
# "harbor" has two optional mods in a group of their own, one on by default,
# so the client settings' feature list and a sync that follows a switch can
# be seen with the demo. Each mod's file belongs to its feature.
local groups= features=
if [[ $id == harbor ]]; then
  put "$main/mods/minimap.jar" 'demo mod: minimap'
  put "$main/mods/shaders.jar" 'demo mod: shaders'
  for f in minimap shaders; do
    files+=",
    {\"path\": \"mods/$f.jar\", \"sha256\": \"$(sha256 "$dl/$main/mods/$f.jar")\", \"size\": $(size "$dl/$main/mods/$f.jar"), \"feature\": \"$f\"}"
  done
  groups='{"id": "mods", "name": "Моды"}'
  features='{"id": "minimap", "name": "Миникарта", "info": "Карта местности в углу экрана", "group": "mods", "default": true, "access": {"visible": true}},
      {"id": "shaders", "name": "Шейдеры", "info": "Мягкие тени и свет; нагружает видеокарту", "group": "mods", "default": false, "access": {"visible": true}}'
fi

# --- the client index (signed by the server) ----------------------------------------
cat >"$dl/clients/$id/index.json" <<JSON
{
  "formatVersion": 1,
  "clientId": "$id",
  "generatedAt": "2026-12-01T10:00:00Z",
  "profile": {
    "name": "$name",
    "game": "minecraft",
    "description": "$description",
    "access": {"visible": true},
    "runtime": "$rt",
    "jvm": {"memory": {"defaultMb": 512, "minMb": 256, "maxMb": 2048}, "args": ["-Dorvalis.demo=true"]},
    "gameArgs": [],
    "syncRules": [
      {"path": "**", "mode": "verify"},
      {"path": "options.txt", "mode": "once"},
      {"path": "saves/**", "mode": "ignore"},
      {"path": "screenshots/**", "mode": "ignore"},
      {"path": "logs/**", "mode": "ignore"},
      {"path": "natives/**", "mode": "ignore"}
    ],
    "featureGroups": [$groups],
    "features": [$features]
  },
  "version": {
    "id": "demo-1.0",
    "javaMajor": 17,
    "mainClass": "demo.Main",
    "clientJar": $(ref "$jar"),
    "libraries": [
      {"name": "org.orvalis:demo-lib:1.0", "path": "$lib", "sha256": "$(sha256 "$dl/$lib")", "size": $(size "$dl/$lib")},
      {"name": "org.orvalis:demo-win:1.0", "path": "$winlib", "sha256": "$(sha256 "$dl/$winlib")", "size": $(size "$dl/$winlib"),
       "rules": [{"action": "allow", "os": {"name": "windows"}}]}
    ],
    "arguments": {
      "jvm": ["-Djava.library.path=\${natives_directory}", "-cp", "\${classpath}"],
      "game": ["--username", "\${auth_player_name}", "--version", "\${version_name}", "--gameDir", "\${game_directory}",
               "--assetsDir", "\${assets_root}", "--assetIndex", "\${assets_index_name}", "--uuid", "\${auth_uuid}",
               "--accessToken", "\${auth_access_token}"]
    },
    "assetIndex": {"id": "demo-1", "path": "$assets", "sha256": "$(sha256 "$dl/$assets")", "totalSize": $(size "$dl/$assets")}
  },
  "files": [
    $files
  ],
  "guard": $(ref "$guard")
}
JSON
}
write_client demo "Демо" "Демонстрационный клиент локального сервера"
write_client harbor "Гавань" "Второй демонстрационный клиент: ставится и запускается как «Демо»"

# --- the configuration with the agent ------------------------------------------------
sed -e "s|@GUARD_SHA256@|$(sha256 "$dl/$guard")|" -e "s|@AGENT_SHA256@|$(sha256 "$dl/$agent")|" \
  "$src/demo/api/v1/config.json" >"$next/api/v1/config.json"

# --- the release document ---------------------------------------------------------
# current.json: the running version and no build to fetch, the document of a
# launcher that is up to date. latest.json is the same until
# build-demo-release.sh puts the next release there (with the launcher's own
# executable as its archive); a scenario's alias serves current.json in its
# place. The server signs what it serves as latest.json with the key it is
# started with, as it does the client indexes.
mkdir -p "$dl/launcher"
cat >"$dl/launcher/current.json" <<JSON
{"version": "$version", "minVersion": "$version", "notes": "", "platforms": {}}
JSON
cp "$dl/launcher/current.json" "$dl/launcher/latest.json"

rm -rf "$out"
mv "$next" "$out"
