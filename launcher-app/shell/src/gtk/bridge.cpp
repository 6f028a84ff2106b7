// The page bridge: the script each window's top frame gets, and the messages
// it sends (commands to the dispatcher, window operations to window_ops.cpp).

#include "bridge_js.hpp"
#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "gtk/shell_impl.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/hex.hpp"

#include <array>
#include <optional>

namespace orvalis::shell {
namespace {

// A fresh 128-bit key in hexadecimal; a window whose key cannot be drawn
// answers no bridge message at all.
std::string new_bridge_key() {
    std::array<std::uint8_t, 16> bytes{};
    if (!core::random_bytes(bytes)) return {};
    return core::hex_encode(bytes);
}

bool same_key(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

}  // namespace

std::string reply_ok(const json::Value& value) {
    std::string out = "{\"ok\":";
    out += json::write_compact(value);
    out += '}';
    return out;
}

std::string reply_err(std::string_view text) {
    std::string out = "{\"err\":";
    json::append_quoted(out, text);
    out += '}';
    return out;
}

WebKitUserContentManager* make_bridge(ShellWindow& w, bool uncomposited) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script(kBridgeScript);
    std::string label_literal;
    json::append_quoted(label_literal, w.spec.label);
    script.replace(script.find("LABEL;"), 5, label_literal);
    script.replace(script.find("SOFTWARE;"), 8, uncomposited ? "true" : "false");
    w.key = new_bridge_key();
    std::string key_literal;
    json::append_quoted(key_literal, w.key);
    script.replace(script.find("KEY;"), 3, key_literal);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::orvalis", G_CALLBACK(&GtkShell::Impl::on_message),
                     &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvalis", nullptr);
    return content;
}

namespace {

// The message as a JSON value when it comes from the window's own page,
// whose top frame's bridge alone holds the window's key; none otherwise.
std::optional<json::Value> keyed_message(const ShellWindow& w, JSCValue* value) {
    if (!is_app_page(webkit_web_view_get_uri(w.view)) || !jsc_value_is_string(value)) return std::nullopt;
    char* raw = jsc_value_to_string(value);
    auto parsed = json::parse(raw);
    g_free(raw);
    const json::Value* key = parsed && parsed->is_object() ? parsed->get("key") : nullptr;
    if (key == nullptr || !key->is_string() || !same_key(key->as_string(), w.key)) return std::nullopt;
    return std::move(*parsed);
}

// A command's arguments: the bytes of "bytes" (base64; empty when it is not
// base64), else "args", else an empty object.
app::CallArgs call_args(const json::Value& msg) {
    if (const json::Value* b = msg.get("bytes"); b != nullptr && b->is_string()) {
        auto decoded = core::base64_decode_strict(b->as_string());
        return app::BytesPayload{decoded ? std::string(decoded->begin(), decoded->end()) : std::string()};
    }
    if (const json::Value* a = msg.get("args")) return *a;
    return json::Value(json::Map{});
}

void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

}  // namespace

gboolean GtkShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "orvalis-impl"));
    JSCContext* js = jsc_value_get_context(value);
    const auto msg = keyed_message(*w, value);
    if (!msg) {
        webkit_script_message_reply_return_error_message(reply, std::string(kBridgeRefused).c_str());
        return TRUE;
    }
    if (const json::Value* op = msg->get("window"); op != nullptr && op->is_string()) {
        answer(reply, js, impl->window_op(*w, op->as_string()));
        return TRUE;
    }
    const json::Value* name = msg->get("invoke");
    if (name == nullptr || !name->is_string()) {
        answer(reply, js, reply_err("invalid bridge message"));
        return TRUE;
    }
    impl->invoke_for_page(name->as_string(), call_args(*msg), reply, js);
    return TRUE;
}

void GtkShell::Impl::invoke_for_page(const std::string& name, app::CallArgs args, WebKitScriptMessageReply* reply,
                                     JSCContext* js) {
    // The reply is answered on the main thread once the command has ended.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    dispatcher->invoke(name, std::move(args), [this, reply, js](app::CommandResult result) {
        std::string text = result ? reply_ok(*result) : reply_err(result.error());
        post([reply, js, text = std::move(text)] {
            answer(reply, js, text);
            g_object_unref(js);
            webkit_script_message_reply_unref(reply);
        });
    });
}

}  // namespace orvalis::shell
