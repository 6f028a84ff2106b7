/*
 * Builds the complete plan for starting the game's JVM from the index, the enabled features and
 * the launch variables. build_jvm_args drives the work: it joins the class path, adds its own
 * variables to the caller's, expands the version's arguments and then appends fixed, heap, profile
 * and feature options in that order. Each JVM option gathered so far goes through check_jvm_option
 * before the guard agent and the class path are added. The game arguments are put together last.
 * The first error ends the build, and no partial plan is returned.
 */
#include "launch/jvm_args.hpp"

#include "errors/overloaded.hpp"
#include "index/rules.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "version/version.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvalis::core {
namespace {

constexpr std::string_view kFixedFlags[] = {
    "-Dfile.encoding=UTF-8",   "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8",
    "-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8",     "-Dterminal.ansi=true",
};

// Puts exactly one '/' at the seam: "/data/" and "assets" give "/data/assets". A base of "/" is
// trimmed to nothing and still gives "/assets".
std::string joined(std::string_view base, std::string_view rel) {
    std::string out(trim_trailing_slashes(base));
    out += '/';
    out += rel;
    return out;
}

// The order matters, because the JVM takes a class from the first entry that has it: libraries,
// then files of enabled features, then the client jar. A feature can therefore override classes of
// the client. Library and client paths count from the data folder, feature paths from the game
// folder.
std::vector<std::string> build_classpath(const LaunchInputs& in, const VersionBlock& version) {
    std::vector<std::string> entries;
    for (const Library& lib : version.libraries)
        if (lib.classpath && rules_allow(lib.rules, in.platform)) entries.push_back(joined(in.data_dir, lib.path));
    for (const Feature& feature : in.index.profile.features) {
        if (!in.enabled_features.contains(feature.id)) continue;
        for (const FeatureAction& action : feature.actions)
            if (action.kind == FeatureActionKind::Classpath)
                for (const std::string& path : action.items) entries.push_back(joined(in.game_dir, path));
    }
    entries.push_back(joined(in.data_dir, version.client_jar.path));
    return entries;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

// Follows the order of the index, not that of the enabled set, so the same features give the same
// command line. The items are copied as written: a "${name}" in them is not replaced.
void append_feature_args(const LaunchInputs& in, FeatureActionKind kind, std::vector<std::string>& out) {
    for (const Feature& feature : in.index.profile.features) {
        if (!in.enabled_features.contains(feature.id)) continue;
        for (const FeatureAction& action : feature.actions)
            if (action.kind == kind) out.insert(out.end(), action.items.begin(), action.items.end());
    }
}

// Appends one argument, or leaves `out` as it was when a placeholder fails.
std::expected<void, LaunchError> append_substituted(std::string_view arg, const LaunchVars& vars,
                                                    std::vector<std::string>& out) {
    auto text = substitute_placeholders(arg, vars);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
    return {};
}

}  // namespace

std::string LaunchError::text() const {
    // One lambda per alternative: a new kind of failure does not compile until it has its text
    // here. Equality of LaunchErrors compares these texts as well.
    return std::visit(
        overloaded{
            [](const UnclosedPlaceholder& u) { return fmt::format(fmt::runtime(kUnclosedPlaceholder), u.text); },
            [](const NoVersionBlock&) { return std::string(kNoVersionBlock); },
            [](const NoNativeLaunch&) { return std::string(kNoNativeLaunch); },
            [](const ForeignCode& f) {
                return fmt::format(fmt::runtime(f.runs_command ? kCommandOption : kForeignPathOption), f.option);
            },
        },
        kind);
}

namespace {

// The options that name code or a file the JVM writes its crash report to,
// and how the path ends: at '=' (an agent's options) or a list separator.
struct PathOption {
    std::string_view prefix;
    // When false, the value is a single path and is cut at its first '=' before the check.
    bool list;  // several paths joined by ':'
};
constexpr PathOption kPathOptions[] = {
    {"-javaagent:", false},
    {"-agentpath:", false},
    {"-Djava.library.path=", true},
    {"-Djna.library.path=", true},
    {"-Dorg.lwjgl.librarypath=", true},
    {"-XX:ErrorFile=", false},
};
constexpr std::string_view kCommandOptions[] = {"-XX:OnError=", "-XX:OnOutOfMemoryError="};

// `path` made absolute against `base` with "." and ".." taken away, by text.
std::string normal_path(std::string_view path, std::string_view base) {
    // Works as a stack of path parts: a name is pushed, ".." pops the last one and is ignored when
    // none is left, as at the file system's root. With base "/d/game", the path "../x/./y" pushes
    // d and game, pops game, then pushes x and y, which gives "/d/x/y".
    std::vector<std::string_view> parts;
    auto take = [&](std::string_view text) {
        // `<=` lets the part after a final '/' have its round too; it is empty and is skipped. pos
        // then lies beyond the size, which ends the loop.
        for (std::size_t pos = 0; pos <= text.size();) {
            const std::size_t end = std::min(text.find('/', pos), text.size());
            const std::string_view part = text.substr(pos, end - pos);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            pos = end + 1;
        }
    };
    // "C:/…" stands from a drive's top on Windows, as "/…" does here.
    const bool drive = path.size() >= 3 && ascii_alpha(path[0]) && path[1] == ':' && path[2] == '/';
    // A relative path starts with the base's parts on the stack, so its ".." can climb out of the
    // base; that is how inside() notices it.
    if (!path.starts_with('/') && !drive) take(base);
    take(path);
    // Every part gets a leading '/', so "C:/a" comes out as "/C:/a". Both sides of a comparison
    // must therefore pass through here.
    std::string out;
    for (auto part : parts) out.append("/").append(part);
    return out.empty() ? "/" : out;
}

// True for a path strictly below the data folder; the folder itself does not count. The test for
// '/' behind the root keeps a neighbour out: with root "/data", "/data2/x" shares the prefix but
// has '2' at that place.
bool inside(std::string_view path, std::string_view data_dir, std::string_view game_dir) {
    const std::string root = normal_path(data_dir, "/");
    const std::string full = normal_path(path, game_dir);
    return full.size() > root.size() && full.starts_with(root) && full[root.size()] == '/';
}

}  // namespace

std::expected<void, LaunchError> check_jvm_option(std::string_view arg, std::string_view data_dir,
                                                  std::string_view game_dir, std::string_view list_sep) {
    // Command options are refused whatever their value; no path makes them acceptable.
    for (std::string_view prefix : kCommandOptions)
        if (arg.starts_with(prefix))
            return std::unexpected(LaunchError{LaunchError::ForeignCode{std::string(arg), true}});
    for (const PathOption& option : kPathOptions) {
        if (!arg.starts_with(option.prefix)) continue;
        std::string_view value = arg.substr(option.prefix.size());
        // An agent's own options follow the '=': of "-javaagent:/d/a.jar=debug" just "/d/a.jar" is
        // compared.
        if (!option.list) value = value.substr(0, value.find('='));
        // One bad folder refuses the whole list. An empty item, as in "/d/a::/d/b" or after a
        // final separator, is resolved to the game folder itself. A value that is no list takes a
        // single round.
        for (std::size_t pos = 0; pos <= value.size();) {
            const std::size_t end = option.list ? std::min(value.find(list_sep, pos), value.size()) : value.size();
            if (!inside(value.substr(pos, end - pos), data_dir, game_dir))
                return std::unexpected(LaunchError{LaunchError::ForeignCode{std::string(arg), false}});
            pos = end + list_sep.size();
        }
    }
    return {};
}

LaunchVars placeholder_vars(std::string_view username, std::string_view uuid, std::string_view access_token) {
    return LaunchVars{
        {"auth_player_name", std::string(username)},
        {"auth_uuid", std::string(uuid)},
        {"auth_access_token", std::string(access_token)},
        {"auth_session", std::string(access_token)},
        {"user_type", "mojang"},
        {"user_properties", "{}"},
        {"clientid", ""},
        {"auth_xuid", ""},
    };
}

std::string path_to_slash(const std::filesystem::path& path, const PlatformId& platform) {
    std::string text = utf8_lossy(path.native());
    // Done on the UTF-8 text, where the byte of '\' cannot be part of a longer character.
    if (platform.backslash_separates) std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::expected<std::string, LaunchError> substitute_placeholders(std::string_view arg, const LaunchVars& vars) {
    std::string out;
    std::string_view rest = arg;
    while (true) {
        std::size_t open = rest.find("${");
        if (open == std::string_view::npos) {
            out += rest;
            return out;
        }
        // With a = "1", "x${a}y" has open = 1 and close = 4; the name is the one character at 3,
        // `out` becomes "x1" and `rest` is "y". Values go straight to `out`, so a "${" within a
        // player's name is never expanded.
        out += rest.substr(0, open);
        std::size_t close = rest.find('}', open + 2);
        if (close == std::string_view::npos)
            return std::unexpected(LaunchError{LaunchError::UnclosedPlaceholder{std::string(arg)}});
        std::string_view name = rest.substr(open + 2, close - open - 2);
        auto it = vars.find(name);
        if (it == vars.end()) return std::unexpected(LaunchError{LaunchError::UnclosedPlaceholder{std::string(name)}});
        out += it->second;
        rest.remove_prefix(close + 1);
    }
}

// On failure the arguments expanded before it stay in `out`, so the caller has to discard the
// list.
std::expected<void, LaunchError> expand_arguments(std::span<const Argument> args, const PlatformId& platform,
                                                  const LaunchVars& vars, std::vector<std::string>& out) {
    for (const Argument& arg : args) {
        if (const auto* plain = std::get_if<std::string>(&arg)) {
            if (auto r = append_substituted(*plain, vars, out); !r) return r;
            continue;
        }
        const auto& cond = std::get<ConditionalArgument>(arg);
        if (!rules_allow(cond.rules, platform)) continue;
        if (const auto* one = std::get_if<std::string>(&cond.value)) {
            if (auto r = append_substituted(*one, vars, out); !r) return r;
        } else {
            // A conditional value may be a list; each item becomes an argument of its own.
            for (const std::string& item : std::get<std::vector<std::string>>(cond.value))
                if (auto r = append_substituted(item, vars, out); !r) return r;
        }
    }
    return {};
}

HeapSizes heap_sizes(std::uint32_t requested_mb, std::uint32_t min_mb, std::uint32_t max_mb) {
    // std::clamp is undefined when its lower bound exceeds the upper one. An index with min 2048
    // and max 0 gets an upper bound of 2048 here, and thus a heap of 2048.
    std::uint32_t upper = std::max(min_mb, max_mb);
    std::uint32_t maximum = std::clamp(requested_mb, min_mb, upper);
    // The initial size must not exceed the maximum, or the JVM refuses to start. A request of 8192
    // with min 1024 and max 4096 gives 1024 and 4096; a request of 300 with min 256 gives 300 for
    // both.
    std::uint32_t initial = std::min(maximum, std::max<std::uint32_t>(min_mb, 512));
    return {initial, maximum};
}

// The result is a view into `text`, valid as long as that is; a text of nothing but slashes
// becomes empty.
std::string_view trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    return text;
}

std::expected<JvmPlan, LaunchError> build_jvm_args(const LaunchInputs& in) {
    // Has to come first, since everything below reads the version block.
    if (!in.index.version) return std::unexpected(LaunchError{LaunchError::NoVersionBlock{}});
    const VersionBlock& version = *in.index.version;
    const IndexProfile& profile = in.index.profile;

    std::vector<std::string> classpath = build_classpath(in, version);
    const std::string_view sep = in.platform.classpath_sep;

    LaunchVars vars = in.vars;
    // Works on a copy of the caller's variables and overwrites, so a caller's entry cannot
    // displace the launcher's value for the same name.
    auto put = [&](std::string_view name, std::string value) {
        vars.insert_or_assign(std::string(name), std::move(value));
    };
    put("version_name", version.id);
    put("game_directory", in.game_dir);
    put("assets_root", joined(in.data_dir, "assets"));
    put("assets_index_name", version.asset_index.id);
    put("version_type", "release");
    put("launcher_name", "tarvex");
    put("launcher_version", std::string(kLauncherVersion));
    // The class path must be complete by now, as version arguments may ask for it by
    // "${classpath}".
    put("classpath", join(classpath, sep));
    put("natives_directory", joined(in.game_dir, "natives"));
    put("classpath_separator", std::string(sep));
    put("library_directory", joined(in.data_dir, "libraries"));

    std::vector<std::string> jvm;
    if (version.arguments) {
        if (auto r = expand_arguments(version.arguments->jvm, in.platform, vars, jvm); !r)
            return std::unexpected(std::move(r.error()));
    } else {
        // A version without an argument block gets these options instead, among them the natives
        // folder, which the JVM would otherwise not search.
        jvm.push_back(fmt::format("-Djava.library.path={}", vars.at("natives_directory")));
        jvm.push_back(fmt::format("-Dminecraft.launcher.brand={}", vars.at("launcher_name")));
        jvm.push_back(fmt::format("-Dminecraft.launcher.version={}", vars.at("launcher_version")));
    }
    jvm.insert(jvm.end(), std::begin(kFixedFlags), std::end(kFixedFlags));
    HeapSizes heap = heap_sizes(in.memory_mb, profile.jvm.memory.min_mb, profile.jvm.memory.max_mb);
    jvm.push_back(fmt::format("-Xms{}M", heap.initial_mb));
    jvm.push_back(fmt::format("-Xmx{}M", heap.maximum_mb));
    // Profile and feature options are taken literally, without placeholders. They stand behind the
    // heap options, and HotSpot goes by the last of a repeated -Xmx.
    jvm.insert(jvm.end(), profile.jvm.args.begin(), profile.jvm.args.end());
    append_feature_args(in, FeatureActionKind::JvmArgs, jvm);
    // What the index and its features ask of the JVM; the launcher's own
    // options (the guard, the class path) come after.
    for (const std::string& arg : jvm)
        if (auto ok = check_jvm_option(arg, in.data_dir, in.game_dir, in.platform.classpath_sep); !ok)
            return std::unexpected(ok.error());
    // Added behind the check, so the guard's path is not bound to the data folder.
    if (!in.guard_agent.empty()) jvm.push_back(fmt::format("-javaagent:{}", in.guard_agent));
    // The version's own arguments may already carry the class path; adding it twice would leave
    // one of the two without effect.
    bool has_cp =
        std::any_of(jvm.begin(), jvm.end(), [](const std::string& a) { return a == "-cp" || a == "-classpath"; });
    if (!has_cp) {
        jvm.emplace_back("-cp");
        jvm.push_back(vars.at("classpath"));
    }

    std::vector<std::string> game;
    if (version.arguments) {
        if (auto r = expand_arguments(version.arguments->game, in.platform, vars, game); !r)
            return std::unexpected(std::move(r.error()));
    } else if (version.minecraft_arguments) {
        // Splits before substituting, so a value with spaces, such as a folder name, stays one
        // argument.
        for (std::string_view piece : split_unicode_space(*version.minecraft_arguments))
            if (auto r = append_substituted(piece, vars, game); !r) return std::unexpected(std::move(r.error()));
    }
    for (const std::string& arg : profile.game_args)
        if (auto r = append_substituted(arg, vars, game); !r) return std::unexpected(std::move(r.error()));
    // Feature arguments come last and, unlike the version's and the profile's, are not
    // substituted.
    append_feature_args(in, FeatureActionKind::GameArgs, game);

    // Looks at every library without asking its platform rules.
    bool any_natives = std::any_of(version.libraries.begin(), version.libraries.end(),
                                   [](const Library& lib) { return lib.natives.has_value(); });
    return JvmPlan{
        .java_bin = in.java_bin,
        .jvm_args = std::move(jvm),
        .classpath = std::move(classpath),
        .main_class = version.main_class,
        .game_args = std::move(game),
        .game_dir = in.game_dir,
        .natives_dir = any_natives ? std::optional(vars.at("natives_directory")) : std::nullopt,
        .java_major = version.java_major,
    };
}

}  // namespace orvalis::core
