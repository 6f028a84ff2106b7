#pragma once

// The client index: the signed per-client document that says which files make
// up a client and how it is started. Plain values, compared member by member;
// members stand in the document's declaration order.

#include "index/index_text.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvalis::core {

// --- platform rules and natives ------------------------------------------

enum class RuleAction { Allow, Disallow };

struct OsRule {
    std::optional<std::string> name;
    std::optional<std::string> arch;
    friend bool operator==(const OsRule&, const OsRule&) = default;
};

struct Rule {
    RuleAction action = RuleAction::Allow;
    std::optional<OsRule> os;
    friend bool operator==(const Rule&, const Rule&) = default;
};

struct Natives {
    std::string classifier;
    std::vector<std::string> extract_exclude;
    friend bool operator==(const Natives&, const Natives&) = default;
};

// --- version block, libraries and files ----------------------------------

struct FileRef {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    friend bool operator==(const FileRef&, const FileRef&) = default;
};

// A listed file. Its texts are views into the document the index was read
// from where the document gave them plainly (see IndexText).
struct FileEntry {
    IndexText path;
    IndexText sha256;  // as listed: any text
    std::uint64_t size = 0;
    std::optional<IndexText> feature;
    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Library {
    std::string name;
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    std::vector<Rule> rules;
    std::optional<Natives> natives;
    bool classpath = true;
    friend bool operator==(const Library&, const Library&) = default;
};

struct AssetIndexRef {
    std::string id;
    std::string path;
    std::string sha256;
    std::uint64_t total_size = 0;
    friend bool operator==(const AssetIndexRef&, const AssetIndexRef&) = default;
};

// One text, or a list of texts added as separate arguments.
using ArgumentValue = std::variant<std::string, std::vector<std::string>>;

struct ConditionalArgument {
    std::vector<Rule> rules;
    ArgumentValue value;
    friend bool operator==(const ConditionalArgument&, const ConditionalArgument&) = default;
};

// A plain text used everywhere, or a value that applies where its rules allow.
using Argument = std::variant<std::string, ConditionalArgument>;

struct Arguments {
    std::vector<Argument> jvm;
    std::vector<Argument> game;
    friend bool operator==(const Arguments&, const Arguments&) = default;
};

struct VersionBlock {
    std::string id;
    std::uint32_t java_major = 0;
    std::string main_class;
    FileRef client_jar;
    std::vector<Library> libraries;
    std::optional<Arguments> arguments;
    std::optional<std::string> minecraft_arguments;
    AssetIndexRef asset_index;
    friend bool operator==(const VersionBlock&, const VersionBlock&) = default;
};

// --- optional features ---------------------------------------------------

struct FeatureGroup {
    std::string id;
    std::string name;
    friend bool operator==(const FeatureGroup&, const FeatureGroup&) = default;
};

struct FeatureAccess {
    bool visible = true;
    std::optional<std::string> permission;
    std::optional<std::string> locked_text;
    friend bool operator==(const FeatureAccess&, const FeatureAccess&) = default;
};

enum class TriggerKind { Os, JavaMajor, Permission };

// A kind and its value: a text for Os and Permission, a number for JavaMajor.
struct Trigger {
    TriggerKind kind = TriggerKind::Os;
    std::variant<std::string, std::uint32_t> value;
    friend bool operator==(const Trigger&, const Trigger&) = default;
};

enum class FeatureActionKind { Files, JvmArgs, GameArgs, Classpath };

// A kind and its list: `paths` for Files and Classpath, `args` for JvmArgs and GameArgs.
struct FeatureAction {
    FeatureActionKind kind = FeatureActionKind::Files;
    std::vector<std::string> items;
    friend bool operator==(const FeatureAction&, const FeatureAction&) = default;
};

struct Feature {
    std::string id;
    std::string name;
    std::optional<std::string> info;
    std::optional<std::string> group;
    bool default_on = false;  // `default`
    FeatureAccess access;
    std::vector<FeatureAction> actions;
    std::vector<std::string> requires_ids;  // `requires`
    std::vector<std::string> conflicts;
    std::vector<Trigger> triggers;
    friend bool operator==(const Feature&, const Feature&) = default;
};

// --- the profile ---------------------------------------------------------

enum class Game { Minecraft, Hytale };
enum class SyncMode { Verify, Sync, Once, Ignore };

struct NativeLaunch {
    std::string binary;
    std::vector<std::string> args;
    std::optional<std::string> user_dir;
    friend bool operator==(const NativeLaunch&, const NativeLaunch&) = default;
};

struct ProfileAccess {
    bool visible = false;
    std::optional<std::string> permission;
    bool is_protected = false;  // `protected`
    friend bool operator==(const ProfileAccess&, const ProfileAccess&) = default;
};

struct MemoryConfig {
    std::uint32_t default_mb = 0;
    std::uint32_t min_mb = 0;
    std::uint32_t max_mb = 0;
    friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

struct JvmConfig {
    MemoryConfig memory;
    std::vector<std::string> args;
    friend bool operator==(const JvmConfig&, const JvmConfig&) = default;
};

struct ServerRef {
    std::string host;
    std::uint16_t port = 0;
    bool auto_join = false;
    friend bool operator==(const ServerRef&, const ServerRef&) = default;
};

struct SyncRule {
    std::string path;
    SyncMode mode = SyncMode::Verify;
    friend bool operator==(const SyncRule&, const SyncRule&) = default;
};

struct ServerEntry {
    std::string name;
    std::string address;
    friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

struct IndexProfile {
    std::string name;
    Game game = Game::Minecraft;
    std::optional<NativeLaunch> launch;
    std::string description;
    ProfileAccess access;
    std::string runtime;
    JvmConfig jvm;
    std::vector<std::string> game_args;
    std::optional<ServerRef> server;
    std::vector<SyncRule> sync_rules;
    std::vector<FeatureGroup> feature_groups;
    std::vector<Feature> features;
    std::vector<ServerEntry> servers;
    friend bool operator==(const IndexProfile&, const IndexProfile&) = default;
};

namespace index_detail {

// The document an index was read from, which its listed files' texts view:
// kept by the model it was read into and moved with it. A copy of a model
// holds texts of its own, so it keeps no document (and an assignment keeps
// the document the model had). Not part of the model's value: two models
// compare by their members alone.
class KeptText {
public:
    KeptText() = default;
    explicit KeptText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    KeptText(const KeptText&) noexcept {}
    KeptText(KeptText&&) noexcept = default;
    KeptText& operator=(const KeptText&) noexcept { return *this; }
    KeptText& operator=(KeptText&&) noexcept = default;
    ~KeptText() = default;

    // `part` as a view where it lies inside the kept text, else as a copy of its own.
    IndexText text_of(std::string_view part) const;
    // The kept text itself, to share; none where no text is kept.
    const std::shared_ptr<const std::string>& shared() const { return text_; }

    friend bool operator==(const KeptText&, const KeptText&) { return true; }

private:
    std::shared_ptr<const std::string> text_;
};

}  // namespace index_detail

struct ClientIndex {
    std::uint32_t format_version = 0;
    std::string client_id;
    std::string generated_at;
    IndexProfile profile;
    std::optional<VersionBlock> version;
    std::vector<FileEntry> files;
    std::optional<FileRef> guard;
    std::optional<std::string> signature;
    // What `files` views: move a model whole, never its files alone.
    index_detail::KeptText document;
    friend bool operator==(const ClientIndex&, const ClientIndex&) = default;
};

// --- the asset index file ------------------------------------------------

struct AssetObject {
    std::string hash;
    std::uint64_t size = 0;
    friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

// The objects of an asset index by name, in the names' byte order (the order
// the sync walks them in), one per name: one sorted array, walked without a
// node per object.
class AssetObjects {
public:
    using value_type = std::pair<std::string, AssetObject>;
    using const_iterator = std::vector<value_type>::const_iterator;

    AssetObjects() = default;
    // Of two objects of one name, the later counts (as when an index names
    // one twice).
    AssetObjects(std::initializer_list<value_type> objects);  // NOLINT: a list of objects converts
    explicit AssetObjects(std::vector<value_type> objects);

    const_iterator begin() const { return objects_.begin(); }
    const_iterator end() const { return objects_.end(); }
    std::size_t size() const { return objects_.size(); }
    bool empty() const { return objects_.empty(); }
    // The object named `name`; std::out_of_range when there is none.
    const AssetObject& at(std::string_view name) const;
    // The object named `name`, made empty in its place when there is none.
    AssetObject& operator[](std::string_view name);

    friend bool operator==(const AssetObjects&, const AssetObjects&) = default;

private:
    std::vector<value_type> objects_;
};

struct AssetIndexFile {
    AssetObjects objects;
    friend bool operator==(const AssetIndexFile&, const AssetIndexFile&) = default;
};

// --- the JSON texts of the enumerations, in declaration order -------------

inline constexpr std::string_view kGameNames[] = {"minecraft", "hytale"};
inline constexpr std::string_view kSyncModeNames[] = {"verify", "sync", "once", "ignore"};
inline constexpr std::string_view kRuleActionNames[] = {"allow", "disallow"};
inline constexpr std::string_view kTriggerKindNames[] = {"os", "javaMajor", "permission"};
inline constexpr std::string_view kFeatureActionKindNames[] = {"files", "jvmArgs", "gameArgs", "classpath"};

}  // namespace orvalis::core
