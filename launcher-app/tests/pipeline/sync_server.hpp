/*
 * Builds the documents and files of a game server from plain fixture members and runs launcher
 * commands against it. A test edits the members, calls publish(), then sync() or verify(), and
 * reads what was sent through take_events(). Digests and sizes in the indexes are worked out from
 * the same members that are served, so an edit is consistent again once publish() has run. The
 * server, its root folder and the event record come from the base fixture and are shared by these
 * steps.
 */
#pragma once

// A community server publishing one complete client ("c1"): a runtime, a
// version block with libraries under platform rules, a client jar, a guard,
// an asset index with its objects, instance files with sync rules, and the
// agent in the configuration. Tests change the pieces, then publish().

#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "crypto/hash.hpp"
#include "pipeline/runtime_server.hpp"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace orvalis::app::testing_support {

// `rules` goes into the index as raw JSON, so it must be valid JSON by itself, while `path` and
// `feature` are quoted on the way in. With only a path and data given, the rules are an empty
// array and no feature is written.
struct ServedFile {
    ServedFile(std::string p, std::string d, std::string r = "[]", std::string f = {})
        : path(std::move(p)), data(std::move(d)), rules(std::move(r)), feature(std::move(f)) {}
    std::string path;  // below /dl, and below the data folder (or the game folder for instance files)
    std::string data;
    std::string rules;    // libraries only
    std::string feature;  // instance files only; empty: none
};

// The ELF mark is written as two literals because a hex escape takes in every hex digit that
// follows: joined, the E would be read as part of the \x7f escape.
inline const std::vector<JreFile> kSyncJre = {
    {"bin/java", "#!/bin/sh\necho java\n", true},
    {"lib/server/libjvm.so",
     "\x7f"
     "ELF vm"},
    {"lib/modules", "modules"},
};

class SyncServerTest : public RuntimeServerTest {
protected:
    // Part of the served paths and of game(), so changing it and publishing again adds a second
    // client beside the first.
    std::string client = "c1";
    // Two of these three apply on linux: a.jar has no rules and linux.jar allows linux.
    // windows.jar is served all the same, so a test can see that it is left alone by choice.
    std::vector<ServedFile> libraries = {
        {"libraries/a/a.jar", "library a bytes"},
        {"libraries/l/linux.jar", "linux only library", R"([{"action": "allow", "os": {"name": "linux"}}])"},
        {"libraries/w/windows.jar", "windows only library", R"([{"action": "allow", "os": {"name": "windows"}}])"},
    };
    ServedFile client_jar{"versions/1/client.jar", "client jar bytes"};
    ServedFile guard{"guard/guard.bin", "guard bytes"};
    std::string asset_index_path = "assets/indexes/1.json";
    // Asset name → content; "b" and "c" share one object.
    std::map<std::string, std::string> assets = {{"a", "sound bytes"}, {"b", "texture"}, {"c", "texture"}};
    std::vector<ServedFile> files = {
        {"config/a.cfg", "a=1\n"},
        {"options.txt", "lang:en\n"},
    };
    // Raw JSON, like the library rules. Only options.txt has a rule here; config/a.cfg falls under
    // the launcher's default.
    std::string sync_rules = R"([{"path": "options.txt", "mode": "once"}])";
    std::string min_version = "0.3.0";
    // The agent of the configuration; an empty path leaves it out.
    ServedFile agent{"agents/authlib-injector.jar", "agent bytes"};
    std::string agent_sha256;  // empty: the digest of agent.data
    bool with_version = true;

    // Index, files, runtime and configuration; starts the server on the first call.
    void publish() {
        // The build comes first because the runtimes index needs the reference it returns.
        auto b = publish_build("jre", "linux.tar.gz", kSyncJre);
        publish_index({{"jre", {{"linux-x64", b}}}});
        for (const auto& l : libraries) serve(l.path, l.data);
        serve(client_jar.path, client_jar.data);
        serve(guard.path, guard.data);
        for (const auto& [name, bytes] : assets) {
            // An object lies under its SHA-1, in a folder named by the first two digits. Equal
            // contents give equal paths, so the shared object is simply served twice.
            const std::string h = core::sha1_hex(bytes);
            serve(fmt::format("assets/objects/{}/{}", h.substr(0, 2), h), bytes);
        }
        serve(asset_index_path, asset_index_text());
        for (const auto& f : files) serve(fmt::format("clients/{}/main/{}", client, f.path), f.data);
        serve(fmt::format("clients/{}/index.json", client), index_text());
        if (!agent.path.empty()) serve(agent.path, agent.data);
        orvalis::testing::write_file(root / "api/v1/config.json", config_text());
        // Only the first call finds no state. Later calls change what the running server gives
        // out, and a file served earlier under another path stays there.
        if (!state) start();
    }

    // The map is walked in name order, so the same assets give the same text on each call.
    // publish() serves one such text and index_text() hashes another; the digest fits only because
    // the two are equal.
    std::string asset_index_text() const {
        std::string objects;
        for (const auto& [name, bytes] : assets)
            objects += fmt::format(R"({}{}: {{"hash": "{}", "size": {}}})", objects.empty() ? "" : ", ", quoted(name),
                                   core::sha1_hex(bytes), bytes.size());
        return fmt::format(R"({{"objects": {{{}}}}})", objects);
    }

    static std::string file_ref(const ServedFile& f) {
        return fmt::format(R"({{"path": {}, "sha256": "{}", "size": {}}})", quoted(f.path), core::sha256_hex(f.data),
                           f.data.size());
    }

    std::string index_text() const {
        std::string libs;
        for (const auto& l : libraries)
            libs += fmt::format(R"({}{{"name": "n:{}", "path": {}, "sha256": "{}", "size": {}, "rules": {}}})",
                                libs.empty() ? "" : ", ", l.path, quoted(l.path), core::sha256_hex(l.data),
                                l.data.size(), l.rules);
        std::string entries;
        for (const auto& f : files) {
            entries += fmt::format(R"({}{{"path": {}, "sha256": "{}", "size": {}{}}})", entries.empty() ? "" : ", ",
                                   quoted(f.path), core::sha256_hex(f.data), f.data.size(),
                                   f.feature.empty() ? "" : fmt::format(R"(, "feature": {})", quoted(f.feature)));
        }
        const std::string ai = asset_index_text();
        // The version block brings its own trailing comma, so leaving it out still gives valid
        // JSON with just an empty line in its place.
        const std::string version =
            with_version ? fmt::format(
                               R"("version": {{"id": "1", "javaMajor": 17, "mainClass": "demo.Main", "clientJar": {},
  "libraries": [{}], "assetIndex": {{"id": "1", "path": {}, "sha256": "{}", "totalSize": {}}}}},)",
                               file_ref(client_jar), libs, quoted(asset_index_path), core::sha256_hex(ai), ai.size())
                         : "";
        return fmt::format(R"({{
  "formatVersion": 1, "clientId": {}, "generatedAt": "2026-12-01T10:00:00Z",
  "profile": {{"name": "Клиент \"один\"", "game": "minecraft", "access": {{"visible": true}}, "runtime": "jre",
    "jvm": {{"memory": {{"defaultMb": 1024, "minMb": 512, "maxMb": 4096}}}}, "syncRules": {}}},
  {}
  "files": [{}],
  "guard": {}
}})",
                           quoted(client), sync_rules, version, entries, file_ref(guard));
    }

    std::string config_text() const {
        // A digest set by the test wins over the computed one, which allows a pin that does not
        // fit the bytes. The entry is null only when path and set digest are both empty; with
        // either present an object is written.
        const std::string digest = agent_sha256.empty() ? core::sha256_hex(agent.data) : agent_sha256;
        const std::string inj =
            agent.path.empty() && agent_sha256.empty()
                ? "null"
                : fmt::format(R"({{"path": {}, "sha256": {}}})", quoted(agent.path), quoted(digest));
        return fmt::format(R"({{"minLauncherVersion": {}, "deepLinkScheme": "orvalis", "authLoginUrl": "x",
  "regions": [], "guard": {{"path": "g", "sha256": "0"}}, "authlibInjector": {}, "hytaleSessionUrl": null}})",
                           quoted(min_version), inj);
    }

    std::shared_ptr<AppState> shared_state() {
        // The deleter does nothing: the fixture stays the owner of the state, and this pointer
        // must not outlive it.
        return std::shared_ptr<AppState>(state.get(), [](AppState*) {});
    }

    // The command through the real table: the reply, or the error text.
    CommandResult call(std::string_view command, std::string_view id) {
        json::Map args;
        args.set("clientId", json::Value(id));
        return test::run_command(CommandContext{shared_state(), nullptr}, command, json::Value(std::move(args)));
    }
    // An empty id stands for the current client, so a test of the empty id itself has to use
    // call().
    CommandResult sync(std::string_view id = {}) { return call("sync_and_verify", id.empty() ? client : id); }
    CommandResult verify(std::string_view id = {}) { return call("verify_files_full", id.empty() ? client : id); }

    fs::path game() const { return data / "instances" / client / "main"; }

    // The events since the last clear, each "NAME PAYLOAD".
    std::vector<std::string> take_events() {
        auto all = events->events();
        // Each event is handed out once. take_states() reads through this method, so it uses the
        // events up as well.
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return out;
    }
    // The state texts (and "progress") of events since the last clear.
    std::vector<std::string> take_states() {
        std::vector<std::string> out;
        for (const auto& e : take_events()) {
            // Neighbouring progress events fold into one entry, so the list shows the order of the
            // stages and not how often progress was sent.
            if (e.starts_with("launcher://progress")) {
                if (out.empty() || out.back() != "progress") out.push_back("progress");
                continue;
            }
            // The searched text is 9 characters long: in "state":"ready" the value starts at `at`
            // + 9 and ends before the next quote, 5 characters on. An event without a state is
            // kept whole.
            const auto at = e.find("\"state\":\"");
            out.push_back(at == std::string::npos ? e : e.substr(at + 9, e.find('"', at + 9) - at - 9));
        }
        return out;
    }

private:
    std::size_t seen_ = 0;
};

}  // namespace orvalis::app::testing_support
