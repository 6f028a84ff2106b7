#include "index/writer.hpp"

#include "json/writer.hpp"

#include <type_traits>

namespace orvalis::core {

namespace {

using json::Array;
using json::Object;
using json::Value;

template <class E, std::size_t N>
Value enum_text(E e, const std::string_view (&names)[N]) {
    return Value(names[static_cast<std::size_t>(e)]);
}

Value texts(const std::vector<std::string>& list) {
    Array a;
    a.reserve(list.size());
    for (const auto& s : list) a.emplace_back(s);
    return a;
}

template <class T, class F>
Value list(const std::vector<T>& items, F&& each) {
    Array a;
    a.reserve(items.size());
    for (const auto& item : items) a.push_back(each(item));
    return a;
}

Value os_rule(const OsRule& os) {
    Object o;
    if (os.name) o.push_back("name", *os.name);
    if (os.arch) o.push_back("arch", *os.arch);
    return o;
}

Value rule(const Rule& r) {
    Object o;
    o.push_back("action", enum_text(r.action, kRuleActionNames));
    if (r.os) o.push_back("os", os_rule(*r.os));
    return o;
}

Value natives(const Natives& n) {
    Object o;
    o.push_back("classifier", n.classifier);
    o.push_back("extractExclude", texts(n.extract_exclude));
    return o;
}

Value file_ref(const FileRef& f) {
    Object o;
    o.push_back("path", f.path);
    o.push_back("sha256", f.sha256);
    o.push_back("size", f.size);
    return o;
}

Value file_entry(const FileEntry& f) {
    Object o;
    o.push_back("path", f.path);
    o.push_back("sha256", f.sha256);
    o.push_back("size", f.size);
    if (f.feature) o.push_back("feature", *f.feature);
    return o;
}

Value library(const Library& l) {
    Object o;
    o.push_back("name", l.name);
    o.push_back("path", l.path);
    o.push_back("sha256", l.sha256);
    o.push_back("size", l.size);
    if (!l.rules.empty()) o.push_back("rules", list(l.rules, rule));
    if (l.natives) o.push_back("natives", natives(*l.natives));
    o.push_back("classpath", l.classpath);
    return o;
}

Value argument_value(const ArgumentValue& v) {
    if (const auto* one = std::get_if<std::string>(&v)) return Value(*one);
    return texts(std::get<std::vector<std::string>>(v));
}

Value argument(const Argument& a) {
    if (const auto* plain = std::get_if<std::string>(&a)) return Value(*plain);
    const auto& c = std::get<ConditionalArgument>(a);
    Object o;
    o.push_back("rules", list(c.rules, rule));
    o.push_back("value", argument_value(c.value));
    return o;
}

Value arguments(const Arguments& a) {
    Object o;
    o.push_back("jvm", list(a.jvm, argument));
    o.push_back("game", list(a.game, argument));
    return o;
}

Value asset_index_ref(const AssetIndexRef& a) {
    Object o;
    o.push_back("id", a.id);
    o.push_back("path", a.path);
    o.push_back("sha256", a.sha256);
    o.push_back("totalSize", a.total_size);
    return o;
}

Value version_block(const VersionBlock& v) {
    Object o;
    o.push_back("id", v.id);
    o.push_back("javaMajor", v.java_major);
    o.push_back("mainClass", v.main_class);
    o.push_back("clientJar", file_ref(v.client_jar));
    o.push_back("libraries", list(v.libraries, library));
    if (v.arguments) o.push_back("arguments", arguments(*v.arguments));
    if (v.minecraft_arguments) o.push_back("minecraftArguments", *v.minecraft_arguments);
    o.push_back("assetIndex", asset_index_ref(v.asset_index));
    return o;
}

Value feature_group(const FeatureGroup& g) {
    Object o;
    o.push_back("id", g.id);
    o.push_back("name", g.name);
    return o;
}

Value feature_access(const FeatureAccess& a) {
    Object o;
    o.push_back("visible", a.visible);
    if (a.permission) o.push_back("permission", *a.permission);
    if (a.locked_text) o.push_back("lockedText", *a.locked_text);
    return o;
}

Value feature_action(const FeatureAction& a) {
    Object o;
    o.push_back("type", enum_text(a.kind, kFeatureActionKindNames));
    const bool paths = a.kind == FeatureActionKind::Files || a.kind == FeatureActionKind::Classpath;
    o.push_back(paths ? "paths" : "args", texts(a.items));
    return o;
}

Value trigger(const Trigger& t) {
    Object o;
    o.push_back("type", enum_text(t.kind, kTriggerKindNames));
    std::visit([&](const auto& v) { o.push_back("value", v); }, t.value);
    return o;
}

Value feature(const Feature& f) {
    Object o;
    o.push_back("id", f.id);
    o.push_back("name", f.name);
    if (f.info) o.push_back("info", *f.info);
    if (f.group) o.push_back("group", *f.group);
    o.push_back("default", f.default_on);
    o.push_back("access", feature_access(f.access));
    o.push_back("actions", list(f.actions, feature_action));
    o.push_back("requires", texts(f.requires_ids));
    o.push_back("conflicts", texts(f.conflicts));
    o.push_back("triggers", list(f.triggers, trigger));
    return o;
}

Value native_launch(const NativeLaunch& n) {
    Object o;
    o.push_back("binary", n.binary);
    o.push_back("args", texts(n.args));
    o.push_back("userDir", n.user_dir ? Value(*n.user_dir) : Value());
    return o;
}

Value profile_access(const ProfileAccess& a) {
    Object o;
    o.push_back("visible", a.visible);
    if (a.permission) o.push_back("permission", *a.permission);
    o.push_back("protected", a.is_protected);
    return o;
}

Value memory_config(const MemoryConfig& m) {
    Object o;
    o.push_back("defaultMb", m.default_mb);
    o.push_back("minMb", m.min_mb);
    o.push_back("maxMb", m.max_mb);
    return o;
}

Value jvm_config(const JvmConfig& j) {
    Object o;
    o.push_back("memory", memory_config(j.memory));
    o.push_back("args", texts(j.args));
    return o;
}

Value server_ref(const ServerRef& s) {
    Object o;
    o.push_back("host", s.host);
    o.push_back("port", s.port);
    o.push_back("autoJoin", s.auto_join);
    return o;
}

Value sync_rule(const SyncRule& r) {
    Object o;
    o.push_back("path", r.path);
    o.push_back("mode", enum_text(r.mode, kSyncModeNames));
    return o;
}

Value server_entry(const ServerEntry& s) {
    Object o;
    o.push_back("name", s.name);
    o.push_back("address", s.address);
    return o;
}

Value index_profile(const IndexProfile& p) {
    Object o;
    o.push_back("name", p.name);
    o.push_back("game", enum_text(p.game, kGameNames));
    if (p.launch) o.push_back("launch", native_launch(*p.launch));
    o.push_back("description", p.description);
    o.push_back("access", profile_access(p.access));
    o.push_back("runtime", p.runtime);
    o.push_back("jvm", jvm_config(p.jvm));
    o.push_back("gameArgs", texts(p.game_args));
    o.push_back("server", p.server ? server_ref(*p.server) : Value());
    o.push_back("syncRules", list(p.sync_rules, sync_rule));
    o.push_back("featureGroups", list(p.feature_groups, feature_group));
    o.push_back("features", list(p.features, feature));
    if (!p.servers.empty()) o.push_back("servers", list(p.servers, server_entry));
    return o;
}

}  // namespace

json::Value client_index_json(const ClientIndex& index) {
    Object o;
    o.push_back("formatVersion", index.format_version);
    o.push_back("clientId", index.client_id);
    o.push_back("generatedAt", index.generated_at);
    o.push_back("profile", index_profile(index.profile));
    if (index.version) o.push_back("version", version_block(*index.version));
    o.push_back("files", list(index.files, file_entry));
    if (index.guard) o.push_back("guard", file_ref(*index.guard));
    if (index.signature) o.push_back("signature", *index.signature);
    return o;
}

std::string manifest_json_bytes(const ClientIndex& index) { return json::write_pretty(client_index_json(index)); }

std::string client_index_compact(const ClientIndex& index) { return json::write_compact(client_index_json(index)); }

}  // namespace orvalis::core
