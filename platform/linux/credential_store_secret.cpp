// The credential store on the Secret Service (gnome-keyring, KWallet, ...).
// Entries are generic items with the attributes `service` and `user`; the
// secret is the entry's text.

#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace orvalis::platform {
namespace {

// The longest wait for the Secret Service. A service that takes calls and
// never answers would otherwise hold the caller for D-Bus's 25 s; past this
// the call is cancelled and fails as any other failure of the store.
constexpr auto kAnswerLimit = std::chrono::seconds(3);
constexpr std::string_view kNoAnswer = "secret service: no answer within {} s";
constexpr std::string_view kStaysLocked = "secret service: the keyring stays locked (its unlock was not confirmed)";

using Cancel = GCancellable*;

// Runs `call` on a thread of its own and waits for it at most kAnswerLimit,
// so that no caller (the window thread among them) ever waits on the bus
// longer. The thread keeps what it uses: a call that does not end in time
// is cancelled and ends on its own.
template <typename T>
std::expected<T, CredentialError> bounded(std::function<std::expected<T, CredentialError>(Cancel)> call) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::expected<T, CredentialError>> result;
        GCancellable* cancel = g_cancellable_new();
        ~Shared() { g_object_unref(cancel); }
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, call = std::move(call)] {
            auto r = call(shared->cancel);
            {
                std::scoped_lock lock(shared->mutex);
                shared->result.emplace(std::move(r));
            }
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(CredentialError{fmt::format("secret service: {}", e.what())});
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, kAnswerLimit, [&] { return shared->result.has_value(); })) {
        g_cancellable_cancel(shared->cancel);
        return std::unexpected(CredentialError{fmt::format(fmt::runtime(kNoAnswer), kAnswerLimit.count())});
    }
    return std::move(*shared->result);
}

// Items are matched on their two attributes alone, so an entry written by
// another tool under the same pair (secret-tool, an earlier installation) is
// the same entry.
const SecretSchema& schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "org.orvalis.Launcher.Credential";
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return s;
}

CredentialError take_error(GError* error, std::string_view what) {
    CredentialError e{error != nullptr && error->message != nullptr ? std::string(error->message)
                                                                    : fmt::format("secret service: {} failed", what)};
    if (error != nullptr) g_error_free(error);
    return e;
}

// The text of a found item; an item that stayed locked or holds no text is
// a failure.
std::expected<std::optional<std::string>, CredentialError> item_text(SecretItem* item) {
    if (secret_item_get_locked(item)) return std::unexpected(CredentialError{"secret service: the entry is locked"});
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return std::unexpected(CredentialError{"secret service: the entry's secret was not loaded"});
    const gchar* text = secret_value_get_text(value);  // none unless the secret is text
    std::optional<std::string> copy;
    if (text != nullptr) copy.emplace(text);
    secret_value_unref(value);  // libsecret wipes its copy
    if (!copy) return std::unexpected(CredentialError{"secret service: the entry's secret is not text"});
    return copy;
}

// Every item under the pair, locked ones included; with their secrets
// loaded if asked (a locked item's is not), and unlocked first when
// `unlock` (which may put up the keyring's prompt).
std::expected<GList*, CredentialError> search(const std::string& service, const std::string& user, bool load_secrets,
                                              Cancel cancel, bool unlock = true) {
    GHashTable* attributes =
        secret_attributes_build(&schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
    if (attributes == nullptr) return std::unexpected(CredentialError{"secret service: bad attributes"});
    GError* error = nullptr;
    auto flags = static_cast<int>(SECRET_SEARCH_ALL);
    if (unlock) flags |= SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    GList* items = secret_service_search_sync(nullptr, &schema(), attributes, static_cast<SecretSearchFlags>(flags),
                                              cancel, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(take_error(error, "search"));
    }
    return items;
}

// Gives every item found the new text. Replacing in place, rather than
// clearing and storing anew, never leaves a moment without the entry.
std::expected<void, CredentialError> replace_texts(GList* items, const std::string& text, Cancel cancel) {
    SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
    std::expected<void, CredentialError> result;
    for (GList* i = items; i != nullptr && result; i = i->next) {
        auto* item = static_cast<SecretItem*>(i->data);
        if (secret_item_get_locked(item)) {
            result = std::unexpected(CredentialError{"secret service: the entry is locked"});
            break;
        }
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(item, value, cancel, &error) || error != nullptr)
            result = std::unexpected(take_error(error, "replace"));
    }
    secret_value_unref(value);
    return result;
}

// A search's items, released with the last reference.
struct Items {
    explicit Items(GList* l) : list(l) {}
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    ~Items() { g_list_free_full(list, g_object_unref); }
    GList* list = nullptr;
};

// What a read found: the text (none: no entry), or the entry locked.
struct Found {
    std::optional<std::string> text;
    std::shared_ptr<Items> locked;
};

std::mutex& listener_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
UnlockListener& listener() {
    static auto* l = new UnlockListener;
    return *l;
}
void tell(UnlockStage stage) {
    UnlockListener copy;
    {
        std::scoped_lock lock(listener_mutex());
        copy = listener();
    }
    if (copy) copy(stage);
}

// The keyring's own prompt, for as long as the player takes; then the
// entry's secret, bounded again.
std::expected<std::optional<std::string>, CredentialError> unlock_and_read(Items& items) {
    // One prompt at a time: a second read waits for the first one's answer.
    static auto* one_prompt = new std::mutex;
    std::scoped_lock prompt(*one_prompt);
    auto* item = static_cast<SecretItem*>(items.list->data);
    if (secret_item_get_locked(item)) {
        tell(UnlockStage::Prompting);
        GError* error = nullptr;
        GList* unlocked = nullptr;
        GList* first = g_list_append(nullptr, item);
        const gint count = secret_service_unlock_sync(nullptr, first, nullptr, &unlocked, &error);
        g_list_free(first);
        g_list_free_full(unlocked, g_object_unref);
        if (error != nullptr || count <= 0) {
            if (error != nullptr) g_error_free(error);
            tell(UnlockStage::StaysLocked);
            return std::unexpected(CredentialError{std::string(kStaysLocked)});
        }
        tell(UnlockStage::Unlocked);
    }
    return bounded<std::optional<std::string>>(
        [held = std::shared_ptr<void>(g_object_ref(item), g_object_unref)](
            Cancel cancel) -> std::expected<std::optional<std::string>, CredentialError> {
            auto* it = static_cast<SecretItem*>(held.get());
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(it, cancel, &error) || error != nullptr)
                return std::unexpected(take_error(error, "load"));
            return item_text(it);
        });
}

class SecretServiceStore final : public CredentialStore {
public:
    // Searched rather than looked up: secret_password_lookup answers "no
    // value" both for a missing entry and for one whose unlock prompt was
    // dismissed, and the second is a failure, not an absence. The search
    // itself is bounded; a locked entry's unlock is not, since it waits for
    // the player at the keyring's prompt (callers never read on the window
    // thread).
    std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                    std::string_view user) override {
        auto found = bounded<Found>(
            [s = std::string(service), u = std::string(user)](Cancel cancel) -> std::expected<Found, CredentialError> {
                auto items = search(s, u, true, cancel, false);
                if (!items) return std::unexpected(items.error());
                auto list = std::make_shared<Items>(*items);
                if (list->list == nullptr) return Found{};
                auto* item = static_cast<SecretItem*>(list->list->data);
                if (secret_item_get_locked(item)) return Found{{}, std::move(list)};
                auto text = item_text(item);
                if (!text) return std::unexpected(text.error());
                return Found{std::move(*text), nullptr};
            });
        if (!found) return std::unexpected(found.error());
        if (!found->locked) return std::move(found->text);
        return unlock_and_read(*found->locked);
    }

    // An entry made by another tool carries no schema name, and storing under
    // ours would add a second item beside it that reads never reach: entries
    // that exist get the text in place, only a missing one is created.
    std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                               std::string_view secret) override {
        return bounded<void>([s = std::string(service), u = std::string(user),
                              text = std::string(secret)](Cancel cancel) -> std::expected<void, CredentialError> {
            auto items = search(s, u, false, cancel);
            if (!items) return std::unexpected(items.error());
            if (*items != nullptr) {
                auto replaced = replace_texts(*items, text, cancel);
                g_list_free_full(*items, g_object_unref);
                return replaced;
            }
            const std::string label = fmt::format("{} ({})", s, u);
            GError* error = nullptr;
            gboolean ok = secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                     cancel, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
            if (!ok || error != nullptr) return std::unexpected(take_error(error, "store"));
            return {};
        });
    }

    std::expected<void, CredentialError> remove(std::string_view service, std::string_view user) override {
        return bounded<void>(
            [s = std::string(service), u = std::string(user)](Cancel cancel) -> std::expected<void, CredentialError> {
                GError* error = nullptr;
                // FALSE without an error means there was nothing to delete.
                secret_password_clear_sync(&schema(), cancel, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
                if (error != nullptr) return std::unexpected(take_error(error, "clear"));
                return {};
            });
    }
};

}  // namespace

void set_unlock_listener(UnlockListener on_stage) {
    std::scoped_lock lock(listener_mutex());
    listener() = std::move(on_stage);
}

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace orvalis::platform
